// The coding-tool table and the small agent configuration rules built on it.

#include <gtest/gtest.h>

#include "protocol/agent_config/coding_tools.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro {
namespace {

// Lookup is case-sensitive and gives null for an unknown or empty name. The tests below
// dereference its result directly, so the keys they use have to exist in the table.
TEST(CodingTools, LookupIsExactAndTheTableKeepsItsOrder) {
  ASSERT_NE(agent_tool_by_name("claude"), nullptr);
  EXPECT_EQ(agent_tool_by_name("claude")->label, "Claude Code");
  EXPECT_EQ(agent_tool_by_name("Claude"), nullptr);
  EXPECT_EQ(agent_tool_by_name(""), nullptr);

  // Joining the keys checks order and completeness in one comparison. Adding, removing or moving a
  // tool means changing this string.
  std::string keys;
  for (const AgentProviderInfo& info : agent_provider_infos()) keys += info.key + " ";
  EXPECT_EQ(keys, "claude codex gemini opencode copilot cursor windsurf cline junie ");
}

TEST(CodingTools, ProviderDescriptions) {
  const auto infos = agent_provider_infos();
  // An unknown key yields "none", so a missing provider shows up as a failed comparison with
  // readable text.
  auto written = [&](std::string_view key) {
    for (const auto& i : infos)
      if (i.key == key) return rec::to_json(i);
    return std::string("none");
  };
  EXPECT_EQ(written("claude"),
            R"({"key":"claude","label":"Claude Code","user_instructions":"CLAUDE.md","project_instructions":"CLAUDE.md",)"
            R"("user_dir":"~/.claude","user_kinds":["skill","agent","command"],"project_kinds":["skill","agent","command"]})");
  // The kinds for the user and for a project are separate lists: Codex takes commands from the
  // user folder but not from a project.
  EXPECT_EQ(written("codex"),
            R"({"key":"codex","label":"Codex","user_instructions":"AGENTS.md","project_instructions":"AGENTS.md",)"
            R"("user_dir":"~/.codex","user_kinds":["skill","command"],"project_kinds":["skill"]})");
  EXPECT_EQ(written("copilot"),
            R"({"key":"copilot","label":"GitHub Copilot","user_instructions":"copilot-instructions.md",)"
            R"("project_instructions":".github/copilot-instructions.md","user_dir":"~/.copilot",)"
            R"("user_kinds":["skill","agent"],"project_kinds":["skill","agent"]})");
  // opencode has no project instructions file, and the key is left out instead of being written as
  // null.
  EXPECT_EQ(written("opencode"),
            R"({"key":"opencode","label":"opencode","user_instructions":"AGENTS.md","user_dir":"~/.config/opencode",)"
            R"("user_kinds":["skill","agent","command"],"project_kinds":["skill","agent","command"]})");
  for (std::string_view key : {"windsurf", "cline", "junie"})
    EXPECT_EQ(written(key).find("user_dir"), std::string::npos) << key;
  // Empty lists are still written as [], whereas the absent user folder and user instructions lose
  // their keys altogether.
  EXPECT_EQ(written("junie"), R"({"key":"junie","label":"JetBrains Junie","project_instructions":".junie/guidelines.md",)"
                              R"("user_kinds":[],"project_kinds":[]})");
}

TEST(CodingTools, UserFolderTakesTheVariableOnlyWhenSet) {
  const CodingToolRow& opencode = *agent_tool_by_name("opencode");
  EXPECT_EQ(resolve_user_folder(opencode, "/home/u", std::nullopt), "/home/u/.config/opencode");
  // An empty variable counts as unset, so the default under the home folder applies.
  EXPECT_EQ(resolve_user_folder(opencode, "/home/u", ""), "/home/u/.config/opencode");
  // For opencode the variable names a parent folder, and the tool's own folder is appended: "/x"
  // becomes "/x/opencode". For Claude the variable is the folder itself, so "/c" stays "/c".
  EXPECT_EQ(resolve_user_folder(opencode, "/home/u", "/x"), "/x/opencode");
  EXPECT_EQ(resolve_user_folder(*agent_tool_by_name("claude"), "/home/u", "/c"), "/c");
  // Gemini's row takes no variable, so the value passed in has no effect.
  EXPECT_EQ(resolve_user_folder(*agent_tool_by_name("gemini"), "/home/u", "/ignored"), "/home/u/.gemini");
  // A tool without a user folder gives no path, even though the home folder is known.
  EXPECT_EQ(resolve_user_folder(*agent_tool_by_name("junie"), "/home/u", std::nullopt), std::nullopt);
}

// The scope is the home folder when the resolved folder lies inside it, and otherwise the tool's
// own folder. For example, "/home/u/cfg" keeps the scope "/home/u", while "/srv/claude" becomes
// its own scope.
TEST(CodingTools, UserInstructionsGoWhereTheToolLooksAndStayInTheirScope) {
  struct Case {
    const char* tool;
    // The transparent comparator allows lookups by string view or literal without building a
    // string first.
    std::map<std::string, std::string, std::less<>> env;
    // When set, this folder replaces the one worked out from home and environment, and it also
    // becomes the scope.
    std::optional<std::filesystem::path> fixed;
    std::string path, scope;  // empty: none
  };
  const Case cases[] = {
      {"claude", {}, std::nullopt, "/home/u/.claude/CLAUDE.md", "/home/u"},
      {"claude", {{"CLAUDE_CONFIG_DIR", "/home/u/cfg"}}, std::nullopt, "/home/u/cfg/CLAUDE.md", "/home/u"},
      {"claude", {{"CLAUDE_CONFIG_DIR", "/srv/claude"}}, std::nullopt, "/srv/claude/CLAUDE.md", "/srv/claude"},
      // A folder whose name only begins like the home is not inside it.
      {"codex", {{"CODEX_HOME", "/home/user2"}}, std::nullopt, "/home/user2/AGENTS.md", "/home/user2"},
      {"opencode", {{"XDG_CONFIG_HOME", "/xdg"}}, std::nullopt, "/xdg/opencode/AGENTS.md", "/xdg/opencode"},
      {"gemini", {}, "/fixed", "/fixed/GEMINI.md", "/fixed"},
      {"junie", {}, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AgentSetupTarget target{.home = "/home/u", .env = c.env, .fixed_dir = c.fixed};
    const CodingToolRow& row = *agent_tool_by_name(c.tool);
    // Junie has no user instructions file, so a made-up file name is passed. Its empty result
    // therefore does not come from a missing name.
    auto where = user_instructions_path(target, row, row.user_instructions.value_or("x.md"));
    EXPECT_EQ(where ? where->path.string() : "", c.path);
    EXPECT_EQ(where ? where->scope.string() : "", c.scope);
  }
}

TEST(CodingTools, VariableNames) {
  // A name starts with a lowercase ASCII letter and goes on with lowercase letters, digits or
  // underscores. "os", "skill_dir" and "provider_home" fit that pattern but are reserved. The
  // reservation covers the whole name only, so "os2" is valid.
  const std::pair<const char*, bool> cases[] = {
      {"a", true},   {"my_var2", true}, {"os2", true},   {"", false},    {"os", false},  {"skill_dir", false},
      {"provider_home", false},         {"2a", false},   {"_a", false},  {"aB", false},  {"a-b", false},
      {"\xc3\xa9t\xc3\xa9", false},
  };
  for (auto [name, valid] : cases) EXPECT_EQ(is_valid_user_variable_name(name), valid) << name;
}

TEST(CodingTools, TitleInstructionsFallBackWhenBlank) {
  AgentVarsRecord vars;
  const Uuid project = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(title_instructions_for(vars, project), std::nullopt);
  // Surrounding spaces and line breaks are trimmed from the result.
  vars.title_instructions = "  general \n";
  EXPECT_EQ(title_instructions_for(vars, std::nullopt), "general");
  // A project entry of only spaces counts as not set, so the general text is used in its place.
  vars.project_title_instructions[project] = "   ";
  EXPECT_EQ(title_instructions_for(vars, project), "general");
  vars.project_title_instructions[project] = " own ";
  EXPECT_EQ(title_instructions_for(vars, project), "own");
  // The project's own text applies only when that project is asked for.
  EXPECT_EQ(title_instructions_for(vars, std::nullopt), "general");
}

TEST(CodingTools, PlatformNames) {
  // The part before the dash must match a known name in full, ignoring case. "wins" is therefore
  // no match for "win", and "-linux" fails because nothing stands before its dash.
  const std::pair<const char*, std::optional<AgentOs>> cases[] = {
      {"linux", AgentOs::Linux},       {"linux-x86_64", AgentOs::Linux}, {"DaRwIn-aarch64", AgentOs::Macos},
      {"mac", AgentOs::Macos},         {"win", AgentOs::Windows},        {"Windows-x86_64", AgentOs::Windows},
      {"wins", std::nullopt},          {"", std::nullopt},               {"-linux", std::nullopt},
  };
  for (auto [text, os] : cases) EXPECT_EQ(parse_platform_name(text), os) << text;
}

TEST(CodingTools, TombstonesAndBinaryFiles) {
  AgentAssetRecord asset;
  asset.name = "n";
  asset.providers = {"claude"};
  const Timestamp later = *Timestamp::parse_rfc3339("2024-01-02T03:04:05Z");
  // The tombstone keeps the rest of the asset checked here, such as its creation time and
  // providers. Only the deleted flag and the update time differ, and the caller supplies that
  // time.
  const AgentAssetRecord gone = asset_tombstone(asset, later);
  EXPECT_TRUE(gone.deleted);
  EXPECT_EQ(gone.updated_at, later);
  EXPECT_EQ(gone.created_at, asset.created_at);
  EXPECT_EQ(gone.providers, asset.providers);

  // Four bytes make one full group of three and one byte left over, which is why the text is eight
  // characters ending in two padding signs.
  const std::vector<std::uint8_t> bytes{0, 1, 254, 255};
  EXPECT_EQ(encode_asset_file(bytes), "AAH+/w==");
  EXPECT_EQ(decode_asset_file("a.bin", "AAH+/w==").value(), bytes);
  // The same text without its padding is refused, and the error names the file.
  auto bad = decode_asset_file("a.bin", "AAH+/w");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "asset file 'a.bin' is not valid base64: Invalid padding");
}

}  // namespace
}  // namespace wendro
