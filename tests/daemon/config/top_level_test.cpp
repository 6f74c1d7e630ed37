// The top level of config.toml: defaults, older names, unknown keys, and error reports.

#include <gtest/gtest.h>

#include "config_support.hpp"

namespace wendro::config::test {
namespace {

TEST(DaemonConfigRead, EmptyDocumentGivesTheDefaults) {
  const DaemonConfig c = read_ok("");
  EXPECT_EQ(c.bind, "0.0.0.0");
  EXPECT_EQ(c.port, 9178);
  EXPECT_EQ(c.claude_bin, program_or_name("claude"));
  EXPECT_EQ(c.output_keep_rows, 50000u);
  EXPECT_EQ(c.output_max_age_days, 30u);
  EXPECT_EQ(c.drain_timeout_secs, 10u);
  EXPECT_TRUE(c.transport.plaintext_networks.empty());
  EXPECT_EQ(c.knowledge, KnowledgeSection{});
  EXPECT_TRUE(c.knowledge.enabled && c.knowledge.cli_auto_update && !c.knowledge.imported);
  EXPECT_EQ(c.knowledge.backup.keep_versions, 30u);
  EXPECT_EQ(c.vaults_updated_at, 0);
  EXPECT_FALSE(c.claude_command_seeded || c.notes_vault_seeded || c.persistent_sessions || c.managed_by_app);
  EXPECT_FALSE(c.token || c.cluster || c.notifications || c.update || c.agents || c.github || c.notes);
  // Everything else is what a default-constructed record holds.
  DaemonConfig expected;
  // The reader looks the program up when the key is absent, so the value depends on the machine.
  // It is copied over to let the comparison cover all the other fields.
  expected.claude_bin = c.claude_bin;
  EXPECT_EQ(c, expected);
}

TEST(DaemonConfigRead, ValuesInTheFileAreTakenAsWritten) {
  // Keys are case-sensitive, so "Port" is an unknown key: it neither changes port nor counts as a
  // duplicate of it. Unknown tables are ignored. The zeros must stay zeros and not turn into the
  // defaults of 10 seconds and 30 days, and 65535 is the largest port a u16 holds.
  const DaemonConfig c = read_ok(
      "claude_bin = \"\"\ntoken = \"\"\nvaults_updated_at = -5\ndrain_timeout_secs = 0\noutput_max_age_days = 0\n"
      "port = 65535\nPort = 1\n[unknown]\nx = [1, 2]\n[[more.unknown]]\ny = 1\n");
  EXPECT_EQ(c.claude_bin, "");  // present, even empty: no lookup
  EXPECT_EQ(c.token, "");
  EXPECT_EQ(c.vaults_updated_at, -5);
  EXPECT_EQ(c.drain_timeout_secs, 0u);
  EXPECT_EQ(c.output_max_age_days, 0u);
  EXPECT_EQ(c.port, 65535);
}

TEST(DaemonConfigRead, OlderNamesFillTheCurrentKeys) {
  struct Case {
    const char* text;
    const char* current;
  };
  for (const Case& c : {Case{"claude_extra_args = [\"-v\"]", "arguments"}, Case{"adoption_secret = \"s\"", "user_secret"},
                        Case{"default_chat_dir = \"d\"", "default_agent_dir"},
                        Case{"chat_workspaces_dir = \"w\"", "agent_workspaces_dir"}}) {
    const DaemonConfig alone = read_ok(c.text);
    // Swaps the key and keeps the value by replacing the text before the first blank:
    // adoption_secret = "s" becomes user_secret = "s". Both texts must read to equal
    // configurations.
    const std::string current = std::string(c.text).replace(0, std::string(c.text).find(' '), c.current);
    EXPECT_EQ(alone, read_ok(current)) << c.text;
    // Both names in either order: a duplicate that names the current key.
    const Refusal dup{std::string("duplicate field `") + c.current + "`", "", ""};
    // The refusal names the current key even when the older name comes second, so the message is
    // the same for both orders.
    EXPECT_EQ(refusal_of(current + "\n" + c.text), dup);
    EXPECT_EQ(refusal_of(std::string(c.text) + "\n" + current), dup);
  }
}

TEST(DaemonConfigRead, RefusalsCarryTheKeyPathAndTheValue) {
  struct Case {
    const char* text;
    Refusal expected;
  };
  // Each refusal holds the message, the value as written in the file (quotes included) and the
  // dotted key path. A number of the right type but out of range, such as 65536 for a u16, is an
  // "invalid value"; a value of another type is an "invalid type".
  for (const Case& c : {
           Case{"port = 65536", {"invalid value: integer `65536`, expected u16", "65536", "port"}},
           Case{"port = \"9178\"", {"invalid type: string \"9178\", expected u16", "\"9178\"", "port"}},
           Case{"output_keep_rows = -1", {"invalid value: integer `-1`, expected u64", "-1", "output_keep_rows"}},
           Case{"bind = 0", {"invalid type: integer `0`, expected a string", "0", "bind"}},
           Case{"trusted_dirs = { a = \"b\" }", {"invalid type: map, expected a sequence", "{ a = \"b\" }", "trusted_dirs"}},
           Case{"cluster = 5", {"invalid type: integer `5`, expected struct ClusterSection", "5", "cluster"}},
           Case{"[cluster]\npeer_port = \"x\"\n", {"invalid type: string \"x\", expected u16", "\"x\"", "cluster.peer_port"}},
           Case{"ssh_secret_key_owner = \"abcd\"",
                {"UUID parsing failed: invalid length: found 4", "\"abcd\"", "ssh_secret_key_owner"}},
           Case{"env = [\"a\"]", {"invalid type: sequence, expected a map", "[\"a\"]", "env"}},
           Case{"[features]\nx = \"on\"\n", {"invalid type: string \"on\", expected a boolean", "\"on\"", "features.x"}},
       })
    EXPECT_EQ(refusal_of(c.text), c.expected) << c.text;
}

TEST(DaemonConfigRead, ErrorReportRendering) {
  // Column in characters, carets in bytes of the span.
  auto r = read_daemon_config_text("# config\ndisplay_name = \"nœud\"\nport = \"9178\"\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().render(),
            "at line 3, column 8\n"
            "  |\n"
            "3 | port = \"9178\"\n"
            "  |        ^^^^^^\n"
            "invalid type: string \"9178\", expected u16\n");

  r = read_daemon_config_text("env = { \"é\" = 1 }\n");
  ASSERT_FALSE(r);
  // The 1 is the fifteenth character but the sixteenth byte, as "é" takes two bytes in UTF-8. The
  // caret is placed by characters, so it lines up under the 1.
  EXPECT_EQ(r.error().render(),
            "at line 1, column 15\n"
            "  |\n"
            "1 | env = { \"é\" = 1 }\n"
            "  |               ^\n"
            "invalid type: integer `1`, expected a string\n");

  // Without a position (a tree built in memory), the key path names the value.
  toml::Node root;
  toml::Table cluster;
  // The empty braces leave the key without a position, and 70000 is above the u16 limit of 65535,
  // so reading must fail with nothing to point at.
  cluster.push_back({"peer_port", {}, toml::Node(std::int64_t{70000})});
  root.as_table().push_back({"cluster", {}, toml::Node(std::move(cluster))});
  auto in_memory = read_daemon_config(root, "");
  ASSERT_FALSE(in_memory);
  EXPECT_EQ(in_memory.error().render(), "invalid value: integer `70000`, expected u16\nin `cluster.peer_port`\n");
  // The error message is the rendered report without its final newline.
  EXPECT_EQ(in_memory.error().to_error().message(), "invalid value: integer `70000`, expected u16\nin `cluster.peer_port`");
}

}  // namespace
}  // namespace wendro::config::test
