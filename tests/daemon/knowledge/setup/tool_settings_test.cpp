// Claude Code's approvals and scrolling, the plugins' MCP entries in the three tools, and the
// managed knowledge block: only the daemon's own entries and block change, and a file the
// tool could not read either is left as it is.

#include <gtest/gtest.h>

#include "daemon/agent_config_files/instruction_files.hpp"
#include "daemon/knowledge/backup/run_state.hpp"
#include "daemon/knowledge/setup/claude_settings.hpp"
#include "daemon/knowledge/setup/plugin_mcp.hpp"
#include "daemon/knowledge/setup/setup_checks.hpp"
#include "tests/daemon/agent_config_files/setup_home.hpp"

namespace wendro::knowledge {
namespace {

using daemon::agent_config_files::testing::SetupHome;
using daemon::plugins::PluginMcpServer;
namespace fs = std::filesystem;

// Runs the settings checks against a temporary home and compares the returned state and detail
// with the text left on disk. ToolHome supplies the context the checks read: the home, the client
// program and the switch. The table tests build a new home for each case, so no case sees a file
// from an earlier one, while the plugin test keeps one home to follow its files from one call to
// the next. The functions for Codex tables, block text and repeated warnings are tested on plain
// values, with no home at all.
struct ToolHome : SetupHome {
  SetupContext context;
  fs::path settings = home / ".claude" / "settings.json";
  ToolHome() {
    fs::create_directories(home / ".claude");
    context.target = target;
    context.client_program = "/usr/bin/wendro";
    context.enabled = true;
  }
};

TEST(ToolApprovals, TheDaemonsEntriesComeLastAndGoWithTheSwitch) {
  const std::string ask =
      R"("ask":["mcp__wendro__wendro_factory_project_delete","mcp__wendro__wendro_notes_delete","mcp__wendro__wendro_task_delete",)"
      R"("mcp__wendro__wendro_time_entry_delete","mcp__wendro__wendro_time_project_delete","mcp__wendro__wendro_workspace_delete"])";
  struct Case {
    bool enabled;
    std::string before;
    std::string after;
  };
  // In the first row the daemon's entry moves behind "Bash". In the second, bypassPermissions
  // leaves no ask list at all, and the daemon's entry already in it is removed. Switched off, a
  // list that becomes empty goes, and then the empty permissions object too, leaving "{}". The
  // last row holds nothing of the daemon's, so even its missing final newline stays.
  const std::vector<Case> cases{
      {true, R"({"permissions":{"allow":["mcp__wendro","Bash"]}})",
       "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash\",\n      \"mcp__wendro\"\n    ],\n"},
      {true, R"({"permissions":{"defaultMode":"bypassPermissions","ask":["mcp__wendro__wendro_notes_delete"]}})",
       "{\n  \"permissions\": {\n    \"allow\": [\n      \"mcp__wendro\"\n    ],\n    \"defaultMode\": \"bypassPermissions\"\n  }\n}\n"},
      {false, R"({"permissions":{"allow":["mcp__wendro"],)" + ask + "}}", "{}\n"},
      {false, R"({"permissions":{}})", R"({"permissions":{}})"},
  };
  for (const auto& c : cases) {
    ToolHome h;
    h.context.enabled = c.enabled;
    h.put(h.settings, c.before);
    auto check = tool_approval_check(h.context);
    EXPECT_NE(check.state, AiSetupCheckState::Error) << check.detail.value_or("");
    // Only the start is compared, so the first row can leave out the ask list that follows.
    EXPECT_TRUE(h.slurp(h.settings).starts_with(c.after)) << c.before << "\n" << h.slurp(h.settings);
  }
  ToolHome h;
  // A string where a list belongs is the user's to sort out: the check names the key and the file
  // keeps its bytes.
  h.put(h.settings, R"({"permissions":{"ask":"x"}})");
  EXPECT_EQ(tool_approval_check(h.context).detail, "permissions.ask is not a list");
  EXPECT_EQ(h.slurp(h.settings), R"({"permissions":{"ask":"x"}})");
}

TEST(SmoothScrolling, OnlyMissingValuesAreAdded) {
  struct Case {
    std::string before;
    AiSetupCheckState state;
    std::string detail_start;
  };
  // An empty text stands for no settings file. Either setting made by the user is enough for the
  // "your own" detail, and a number counts as set just as a string does. An env that is not an
  // object cannot take the variable, so that row is an error.
  const std::vector<Case> cases{
      {"", AiSetupCheckState::Ok, "wheel acceleration off, 1 line per report in "},
      {R"({"wheelScrollAccelerationEnabled":true})", AiSetupCheckState::Ok,
       "your own wheelScrollAccelerationEnabled / CLAUDE_CODE_SCROLL_SPEED in "},
      {R"({"env":{"CLAUDE_CODE_SCROLL_SPEED":1}})", AiSetupCheckState::Ok, "your own "},
      {R"({"env":[]})", AiSetupCheckState::Error, "env is not a JSON object"},
  };
  for (const auto& c : cases) {
    ToolHome h;
    if (!c.before.empty()) h.put(h.settings, c.before);
    auto check = scroll_check(h.context);
    EXPECT_EQ(check.state, c.state) << c.before;
    EXPECT_TRUE(check.detail.value_or("").starts_with(c.detail_start)) << check.detail.value_or("");
  }
  ToolHome h;
  scroll_check(h.context);
  // The speed is written as a string, since it is an environment variable, while the acceleration
  // switch is a real boolean.
  EXPECT_EQ(h.slurp(h.settings),
            "{\n  \"env\": {\n    \"CLAUDE_CODE_SCROLL_SPEED\": \"1\"\n  },\n  \"wheelScrollAccelerationEnabled\": false\n}\n");
}

TEST(PluginMcpTables, TheDaemonsTablesMoveToTheEndAndTheUsersStay) {
  // One server with an argument and a variable, so that both the args line and the separate env
  // table are produced.
  const std::vector<PluginMcpServer> one{{"wendro-plugin-x", "/p/run", {"a"}, {{"K", "v"}}}};
  struct Case {
    std::string before;
    std::vector<PluginMcpServer> servers;
    std::string after;
  };
  // A daemon table runs from its header, indented or not, to the next header, so [user] survives
  // the removal. Line endings become plain newlines and a missing last one is added. New tables go
  // at the end because in TOML a key belongs to the header above it: placed before "a = 1", they
  // would take that key in.
  const std::vector<Case> cases{
      {"[mcp_servers.wendro-plugin-old]\ncommand = \"o\"\n[user]\nk = 1\n", {}, "[user]\nk = 1\n"},
      {"  [mcp_servers.wendro-plugin-old]\ncommand = \"o\"\n", {}, ""},
      {"a = 1\r\nb = 2", {}, "a = 1\nb = 2\n"},
      {"a = 1\n", one,
       "a = 1\n\n[mcp_servers.wendro-plugin-x]\ncommand = \"/p/run\"\nargs = [\"a\"]\n\n[mcp_servers.wendro-plugin-x.env]\n\"K\" = \"v\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_plugin_tables(c.before, c.servers), c.after) << c.before;
}

TEST(PluginMcpChecks, EntriesFollowThePluginsAndAFileThatDoesNotParseStays) {
  ToolHome h;
  fs::create_directories(h.home / ".codex");
  fs::create_directories(h.home / ".gemini");
  h.context.plugin_servers = {{"wendro-plugin-x", "/p/run", {}, {}}};
  h.put(h.home / ".claude.json", R"({"mcpServers":{"wendro-plugin-gone":{},"mine":{"command":"m"}}})");
  // Each line is fine by itself, but TOML forbids a repeated key, so the file as a whole does not
  // parse.
  h.put(h.home / ".codex" / "config.toml", "a = 1\na = 2\n");
  auto checks = plugin_mcp_checks(h.context);
  ASSERT_EQ(checks.size(), 3u);
  // The file now holds two servers, "mine" among them; the count covers the daemon's alone.
  EXPECT_EQ(checks[0].detail, "1 servers in " + (h.home / ".claude.json").string());
  const std::string claude = h.slurp(h.home / ".claude.json");
  EXPECT_EQ(claude.find("wendro-plugin-gone"), std::string::npos);
  EXPECT_NE(claude.find("\"mine\""), std::string::npos);
  EXPECT_NE(claude.find("\"type\": \"stdio\""), std::string::npos);
  EXPECT_EQ(checks[1].state, AiSetupCheckState::Error);
  EXPECT_TRUE(checks[1].detail.value_or("").starts_with("cannot parse: ")) << checks[1].detail.value_or("");
  EXPECT_EQ(h.slurp(h.home / ".codex" / "config.toml"), "a = 1\na = 2\n");
  EXPECT_EQ(checks[2].key, "plugin-mcp:gemini");

  // With no plugins left: a file without entries is not touched and gives no line.
  h.context.plugin_servers.clear();
  // With the broken file gone, Codex has no entries to take out and gives no line. The Claude and
  // Gemini files still hold entries from the first call, hence two checks.
  fs::remove(h.home / ".codex" / "config.toml");
  checks = plugin_mcp_checks(h.context);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].detail, "0 servers in " + (h.home / ".claude.json").string());
  // The call before removed the last entries, so there is nothing left to report.
  EXPECT_TRUE(plugin_mcp_checks(h.context).empty());
}

TEST(KnowledgeBlockText, GuidanceAloneOrWithLessonsOnOneLineEach) {
  const std::string bare = knowledge_block_text({});
  EXPECT_TRUE(bare.starts_with("<!-- wendro:knowledge:start -->\n## Wendro knowledge\n\nManaged by Wendro:"));
  EXPECT_TRUE(bare.ends_with("The user reviews it before it applies.\n<!-- wendro:knowledge:end -->"));
  KnowledgeEntry lesson;
  lesson.name = "Tests";
  // The body is trimmed, its line break becomes a space to keep the list item on one line, and the
  // comment opening is escaped so that a lesson cannot start a marker inside the block.
  lesson.body = " run them\nfirst <!-- x ";
  EXPECT_TRUE(knowledge_block_text({lesson}).ends_with(
      "applies.\n\n### Lessons\n\n- **Tests**: run them first &lt;!-- x\n<!-- wendro:knowledge:end -->"));
}

TEST(InstructionBlocks, AnOpenStartMarkerLeavesTheFileAsItIs) {
  ToolHome h;
  const fs::path claude_md = h.home / ".claude" / "CLAUDE.md";
  // Without an end marker nothing tells where the block stops, and replacing up to the end of the
  // file could take the user's own text with it.
  const std::string text = "mine\n<!-- wendro:knowledge:start -->\nold\n";
  h.put(claude_md, text);
  auto checks = lesson_instruction_checks({}, h.context, std::nullopt, "u");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks[0].state, AiSetupCheckState::Error);
  EXPECT_NE(checks[0].detail.value_or("").find("without its end marker"), std::string::npos);
  EXPECT_EQ(h.slurp(claude_md), text);
}

TEST(SetupWarnings, AFailingCheckIsWarnedAgainOnlyWhenItsDetailChangesOrAfterSixHours) {
  using namespace std::chrono;
  const auto t0 = steady_clock::time_point{} + hours(100);
  const WarnedCheck last{"d", t0};
  struct Case {
    // Null means this check was never warned about, which always warns.
    const WarnedCheck* last;
    std::optional<std::string> detail;
    steady_clock::duration later;
    bool warns;
  };
  // The same detail is silent after five hours and warned again at exactly six. Another detail
  // warns after one second, and so does a detail that has disappeared, since none differs from
  // "d".
  const std::vector<Case> cases{
      {nullptr, "d", {}, true},          {&last, "d", hours(5), false},    {&last, "d", hours(6), true},
      {&last, "e", seconds(1), true},    {&last, std::nullopt, seconds(1), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(should_warn_again(c.last, c.detail, t0 + c.later), c.warns) << c.detail.value_or("(none)");
}

}  // namespace
}  // namespace wendro::knowledge
