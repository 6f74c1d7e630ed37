// The edits of the tools' MCP configuration: the JSON entry under `mcpServers` and Codex's TOML
// table, each leaving the rest of the file to its owner; and where each tool keeps the file.

#include "daemon/agent_config_files/mcp_entries.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::agent_config_files {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoChange = "<no change>";

std::string outcome(const std::expected<ConfigEdit, std::string>& edit) {
  if (!edit) return "error: " + edit.error();
  return edit->value_or(kNoChange);
}

TEST(MergeMcpServerEntry, PutsInReplacesAndTakesOutOnlyItsOwnKey) {
  const std::string entry_text =
      "    \"wendro\": {\n      \"args\": [\n        \"mcp\"\n      ],\n      \"command\": \"/bin/wendro\"\n    }";
  struct Case {
    const char* name;
    std::optional<std::string_view> content;
    bool enable;
    std::string expected;
  };
  const Case cases[] = {
      {"no file", std::nullopt, true, "{\n  \"mcpServers\": {\n" + entry_text + "\n  }\n}\n"},
      {"only white space", " \n\t", true, "{\n  \"mcpServers\": {\n" + entry_text + "\n  }\n}\n"},
      {"other servers and the user's keys survive, sorted",
       R"({"zeta": 1, "mcpServers": {"other": {"command": "x"}}, "alpha": [true, null]})", true,
       "{\n  \"alpha\": [\n    true,\n    null\n  ],\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n"
       "    },\n" + entry_text + "\n  },\n  \"zeta\": 1\n}\n"},
      {"a different entry is replaced whole", R"({"mcpServers": {"wendro": {"command": "/old", "extra": 1}}})", true,
       "{\n  \"mcpServers\": {\n" + entry_text + "\n  }\n}\n"},
      {"an equal entry in another key order is no change",
       R"({"b": 2, "a": 1, "mcpServers": {"wendro": {"command": "/bin/wendro", "args": ["mcp"]}}})", true, kNoChange},
      {"taking out leaves an emptied mcpServers", R"({"mcpServers": {"wendro": {"command": "/x"}}, "k": "v"})", false,
       "{\n  \"k\": \"v\",\n  \"mcpServers\": {}\n}\n"},
      {"taking out what is absent", R"({"mcpServers": {"other": {}}})", false, kNoChange},
      {"taking out from no file", std::nullopt, false, kNoChange},
      {"a top-level array", "[1, 2]", true, "error: settings file is not a JSON object"},
      {"a top-level array, disabling", "[1, 2]", false, "error: settings file is not a JSON object"},
      {"mcpServers not an object", R"({"mcpServers": [1]})", true, "error: mcpServers is not a JSON object"},
      {"mcpServers not an object, disabling", R"({"mcpServers": [1]})", false, kNoChange},
      {"broken JSON", "{\"a\": ", true, "error: cannot parse: EOF while parsing a value at line 1 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<json::Value> entry;
    if (c.enable) entry = gemini_mcp_entry("/bin/wendro");
    EXPECT_EQ(outcome(merge_mcp_server_entry(c.content, entry)), c.expected);
  }
}

TEST(MergeMcpServerEntry, ClaudesEntryRunsOverStdio) {
  auto edit = merge_mcp_server_entry(std::nullopt, claude_mcp_entry("/usr/bin/wendro"));
  ASSERT_TRUE(edit && *edit);
  EXPECT_EQ(**edit,
            "{\n  \"mcpServers\": {\n    \"wendro\": {\n      \"args\": [\n        \"mcp\"\n      ],\n"
            "      \"command\": \"/usr/bin/wendro\",\n      \"env\": {},\n      \"type\": \"stdio\"\n    }\n  }\n}\n");
  // What it wrote is what it then finds in place.
  EXPECT_EQ(outcome(merge_mcp_server_entry(**edit, claude_mcp_entry("/usr/bin/wendro"))), kNoChange);
}

TEST(UpdateCodexMcpSection, TheTableIsAddedKeptUpToDateAndRemoved) {
  const std::string table = "[mcp_servers.wendro]\ncommand = \"/bin/wendro\"\nargs = [\"mcp\"]\n";
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::optional<std::string_view> command;
    std::string expected;
  };
  const Case cases[] = {
      {"no file", std::nullopt, "/bin/wendro", table},
      {"only line breaks", "\r\n\n", "/bin/wendro", table},
      {"appended after one blank line", "model = \"o3\"\n\n\n", "/bin/wendro", "model = \"o3\"\n\n" + table},
      {"no table, nothing to take out", "model = \"o3\"\n", std::nullopt, kNoChange},
      {"no file, nothing to take out", std::nullopt, std::nullopt, kNoChange},
      {"the same command", "x = 1\n\n" + table, "/bin/wendro", kNoChange},
      {"only a differing command line is replaced, without its indentation",
       "[other]\ncommand = \"keep\"\n  [mcp_servers.wendro]  \n  command   = \"/old\"\nargs = [\"x\"]\n[after]\ncommand = 2\n",
       "/bin/wendro",
       "[other]\ncommand = \"keep\"\n  [mcp_servers.wendro]  \ncommand = \"/bin/wendro\"\nargs = [\"x\"]\n[after]\ncommand = 2\n"},
      {"a table without a command line is left as it is", "[mcp_servers.wendro]\nargs = [\"mcp\"]\n", "/bin/wendro",
       kNoChange},
      {"a key that only begins with command is not the command line",
       "[mcp_servers.wendro]\ncommander = \"x\"\n", "/bin/wendro", kNoChange},
      {"carriage returns are dropped from a rewritten file", "[mcp_servers.wendro]\r\ncommand = \"/old\"\r\n",
       "/bin/wendro", "[mcp_servers.wendro]\ncommand = \"/bin/wendro\"\n"},
      {"taking out stops at the next table", "a = 1\n[mcp_servers.wendro]\ncommand = \"/x\"\n\nargs = []\n[next]\nb = 2\n",
       std::nullopt, "a = 1\n[next]\nb = 2\n"},
      {"taking out the only table", table, std::nullopt, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update_codex_mcp_section(c.content ? std::optional<std::string_view>(*c.content) : std::nullopt, c.command).value_or(kNoChange), c.expected);
  }
}

// The line rule on its own: which lines of a pass are replaced, and when the pass counts as a
// change.
TEST(ReplaceMcpCommandLine, OnlyOurTablesCommandLine) {
  struct Case {
    const char* name;
    std::vector<std::string_view> lines;
    std::vector<std::string_view> out;
    bool changed;
  };
  const std::string_view kWant = R"(command = "/bin/wendro")";
  const std::vector<Case> cases{
      {"outside the table", {"command = \"/x\"", "[other]", "command = \"/x\""}, {"command = \"/x\"", "[other]", "command = \"/x\""}, false},
      {"the same line keeps its indentation", {"[mcp_servers.wendro]", "  command = \"/bin/wendro\""},
       {"[mcp_servers.wendro]", "  command = \"/bin/wendro\""}, false},
      {"no blank before the sign, header with blanks", {" [mcp_servers.wendro] ", "command=\"/old\""}, {" [mcp_servers.wendro] ", kWant}, true},
      {"a sub-table ends the table", {"[mcp_servers.wendro]", "[mcp_servers.wendro.env]", "command = \"/old\""},
       {"[mcp_servers.wendro]", "[mcp_servers.wendro.env]", "command = \"/old\""}, false},
      {"commands is another key", {"[mcp_servers.wendro]", "commands = 1"}, {"[mcp_servers.wendro]", "commands = 1"}, false},
  };
  for (const auto& c : cases) {
    McpCommandRewrite state{.prepared = std::string(kWant)};
    std::vector<std::string_view> out;
    for (auto line : c.lines) out.push_back(replace_mcp_command_line(state, line));
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_EQ(state.changed, c.changed) << c.name;
  }
}

TEST(McpConfigLocation, EachToolsFileFollowsItsFolder) {
  AgentSetupTarget target{.home = "/home/u"};
  auto where = [&](std::string_view id) -> std::string {
    auto location = mcp_config_location(target, id);
    if (!location) return "none";
    return location->path.string() + (location->format == McpConfigFormat::Json ? " json" : " toml");
  };
  EXPECT_EQ(where("claude"), "/home/u/.claude.json json");
  EXPECT_EQ(where("codex"), "/home/u/.codex/config.toml toml");
  EXPECT_EQ(where("gemini"), "/home/u/.gemini/settings.json json");
  EXPECT_EQ(where("opencode"), "none");
  EXPECT_EQ(where("unknown"), "none");
  target.env = {{"CLAUDE_CONFIG_DIR", ""}, {"CODEX_HOME", ""}};
  EXPECT_EQ(where("claude"), "/home/u/.claude.json json");
  EXPECT_EQ(where("codex"), "/home/u/.codex/config.toml toml");
  target.env = {{"CLAUDE_CONFIG_DIR", "/cfg/claude"}, {"CODEX_HOME", "/cfg/codex"}};
  EXPECT_EQ(where("claude"), "/cfg/claude/.claude.json json");
  EXPECT_EQ(where("codex"), "/cfg/codex/config.toml toml");
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
