// The MCP server checks over a temporary home: which tools count as installed, what is written
// where, what is left alone, and the texts of the failures.

#include "daemon/agent_config_files/mcp_server_checks.hpp"

#include <gtest/gtest.h>

#include "protocol/rec/rec.hpp"
#include "tests/daemon/agent_config_files/setup_home.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

namespace fs = std::filesystem;
using testing::SetupHome;
constexpr const char* kExe = "/opt/wendro/bin/wendro";

// Each check as its JSON record, so a table can hold the expected ones.
std::vector<std::string> records(const std::vector<AiSetupCheck>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) out.push_back(rec::to_json(c));
  return out;
}
std::string check_json(std::string_view id, std::string_view label, AiSetupCheckState state,
                       std::optional<std::string> detail) {
  return rec::to_json(AiSetupCheck{fmt::format("mcp:{}", id), std::string(label), state, std::move(detail)});
}

TEST(McpServerChecks, InstalledToolsGetTheEntryAndOthersAreNotApplicable) {
  SetupHome h;
  fs::create_directories(h.home / ".claude");
  fs::create_directories(h.home / ".codex");
  h.put(h.home / ".claude.json",
        R"({"theme": "dark", "mcpServers": {"notes": {"command": "notes-mcp"}}, "projects": {"/p": {"x": 1}}})");
  h.put(h.home / ".codex" / "config.toml", "model = \"o3\"\n");

  const auto claude = h.home / ".claude.json", codex = h.home / ".codex" / "config.toml";
  EXPECT_EQ(records(mcp_server_checks(h.target, kExe, true)),
            (std::vector<std::string>{check_json("claude", "Claude Code MCP server", AiSetupCheckState::Ok, claude.string()),
                                      check_json("codex", "Codex MCP server", AiSetupCheckState::Ok, codex.string()),
                                      check_json("gemini", "Gemini CLI MCP server", AiSetupCheckState::NotApplicable, {})}));
  EXPECT_EQ(h.slurp(claude),
            "{\n  \"mcpServers\": {\n    \"notes\": {\n      \"command\": \"notes-mcp\"\n    },\n    \"wendro\": {\n"
            "      \"args\": [\n        \"mcp\"\n      ],\n      \"command\": \"/opt/wendro/bin/wendro\",\n"
            "      \"env\": {},\n      \"type\": \"stdio\"\n    }\n  },\n  \"projects\": {\n    \"/p\": {\n"
            "      \"x\": 1\n    }\n  },\n  \"theme\": \"dark\"\n}\n");
  EXPECT_EQ(h.slurp(codex), "model = \"o3\"\n\n[mcp_servers.wendro]\ncommand = \"/opt/wendro/bin/wendro\"\nargs = [\"mcp\"]\n");
  EXPECT_FALSE(fs::exists(h.home / ".gemini"));

  // A second pass writes nothing.
  const ino_t claude_inode = h.inode(claude), codex_inode = h.inode(codex);
  auto again = mcp_server_checks(h.target, kExe, true);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].state, AiSetupCheckState::Ok);
  EXPECT_EQ(h.inode(claude), claude_inode);
  EXPECT_EQ(h.inode(codex), codex_inode);

  // Disabling takes out only our entry and table.
  auto off = records(mcp_server_checks(h.target, kExe, false));
  EXPECT_EQ(off[0], check_json("claude", "Claude Code MCP server", AiSetupCheckState::Disabled, claude.string()));
  EXPECT_EQ(off[1], check_json("codex", "Codex MCP server", AiSetupCheckState::Disabled, codex.string()));
  EXPECT_EQ(h.slurp(codex), "model = \"o3\"\n\n");
  EXPECT_EQ(h.slurp(claude).find("wendro"), std::string::npos);
  EXPECT_NE(h.slurp(claude).find("notes-mcp"), std::string::npos);
}

TEST(McpServerChecks, DisablingWhatIsNotThereWritesNothing) {
  SetupHome h;
  fs::create_directories(h.home / ".claude");
  fs::create_directories(h.home / ".gemini");
  h.put(h.home / ".gemini" / "settings.json", R"({"b": 1, "a": 2})");
  auto checks = mcp_server_checks(h.target, kExe, false);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].state, AiSetupCheckState::Disabled);
  EXPECT_EQ(checks[0].detail, (h.home / ".claude.json").string());
  EXPECT_EQ(checks[2].state, AiSetupCheckState::Disabled);
  EXPECT_FALSE(fs::exists(h.home / ".claude.json"));
  EXPECT_EQ(h.slurp(h.home / ".gemini" / "settings.json"), R"({"b": 1, "a": 2})");  // not even re-sorted
}

TEST(McpServerChecks, FailuresAreReportedAndLeaveTheFileAlone) {
  SetupHome h;
  fs::create_directories(h.home / ".claude");
  const auto claude = h.home / ".claude.json";
  h.put(claude, "[1, 2]\n");
  auto checks = mcp_server_checks(h.target, kExe, true);
  EXPECT_EQ(checks[0].state, AiSetupCheckState::Error);
  EXPECT_EQ(checks[0].detail, "settings file is not a JSON object");
  EXPECT_EQ(h.slurp(claude), "[1, 2]\n");

  h.put(claude, "{\"mcpServers\": \"none\"}");
  checks = mcp_server_checks(h.target, kExe, true);
  EXPECT_EQ(checks[0].detail, "mcpServers is not a JSON object");
  EXPECT_EQ(h.slurp(claude), "{\"mcpServers\": \"none\"}");

  // A Codex file that sets a key twice is one Codex itself refuses: it stays as it is.
  fs::create_directories(h.home / ".codex");
  const auto codex = h.home / ".codex" / "config.toml";
  h.put(codex, "model = \"a\"\nmodel = \"b\"\n");
  checks = mcp_server_checks(h.target, kExe, true);
  ASSERT_EQ(checks[1].key, "mcp:codex");
  EXPECT_EQ(checks[1].state, AiSetupCheckState::Error);
  EXPECT_TRUE(checks[1].detail.value_or("").starts_with("cannot parse: ")) << checks[1].detail.value_or("");
  EXPECT_EQ(h.slurp(codex), "model = \"a\"\nmodel = \"b\"\n");
}

TEST(McpServerChecks, TheOverridingVariablesMoveTheFilesAndTheHomeScopeHolds) {
  SetupHome h;
  const auto inside = h.home / "cfg" / "claude";
  fs::create_directories(inside);
  fs::create_directories(h.outside / "codex");
  fs::create_directories(h.home / ".claude");

  // Set to an empty value: the home's own file.
  h.target.env = {{"CLAUDE_CONFIG_DIR", ""}};
  EXPECT_EQ(mcp_server_checks(h.target, kExe, true)[0].detail, (h.home / ".claude.json").string());

  h.target.env = {{"CLAUDE_CONFIG_DIR", inside.string()}, {"CODEX_HOME", (h.outside / "codex").string()}};
  auto checks = mcp_server_checks(h.target, kExe, true);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].state, AiSetupCheckState::Ok);
  EXPECT_TRUE(fs::exists(inside / ".claude.json"));
  // Outside the home the scope refuses, and nothing is written there.
  EXPECT_EQ(checks[1].state, AiSetupCheckState::Error);
  EXPECT_EQ(checks[1].detail, "write destination resolves outside the managed scope");
  EXPECT_FALSE(fs::exists(h.outside / "codex" / "config.toml"));
}

TEST(McpServerChecks, LinksPlantedOutOfTheHomeAreNeitherReadNorWritten) {
  SetupHome h;
  fs::create_directories(h.home / ".claude");
  h.put(h.outside / "secret.json", "{\"secret\": 1}");
  fs::create_symlink(h.outside / "secret.json", h.home / ".claude.json");
  // Codex's folder itself is a link to a folder outside.
  fs::create_directory_symlink(h.outside, h.home / ".codex");
  h.put(h.outside / "config.toml", "x = 1\n");

  auto checks = mcp_server_checks(h.target, kExe, true);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].state, AiSetupCheckState::Error);
  EXPECT_NE(checks[0].detail->find("does not write through this link"), std::string::npos) << *checks[0].detail;
  EXPECT_EQ(checks[1].state, AiSetupCheckState::Error);
  EXPECT_EQ(h.slurp(h.outside / "secret.json"), "{\"secret\": 1}");
  EXPECT_EQ(h.slurp(h.outside / "config.toml"), "x = 1\n");
  EXPECT_TRUE(fs::is_symlink(h.home / ".claude.json"));
}

TEST(McpServerChecks, AFixedFolderSkipsTheInstalledTest) {
  SetupHome h;
  h.target.fixed_dir = h.home / "fixed";
  auto checks = mcp_server_checks(h.target, kExe, true);
  ASSERT_EQ(checks.size(), 3u);
  for (const auto& c : checks) EXPECT_EQ(c.state, AiSetupCheckState::Ok) << c.key;
  EXPECT_TRUE(fs::exists(h.home / ".gemini" / "settings.json"));
  EXPECT_TRUE(fs::exists(h.home / ".codex" / "config.toml"));
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
