// The knowledge block in the tools' user instruction files over a temporary home: added, kept,
// removed, each shared file handled once, and what is not installed left out.

#include "daemon/agent_config_files/instruction_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "protocol/rec/rec.hpp"
#include "tests/daemon/agent_config_files/setup_home.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

namespace fs = std::filesystem;
using testing::SetupHome;

constexpr std::string_view kBlock = "<!-- wendro:knowledge:start -->\nguidance\n<!-- wendro:knowledge:end -->";

// key=state(detail) per check, the detail's home folder written as "~".
std::vector<std::string> summary(const SetupHome& h, const std::vector<AiSetupCheck>& checks) {
  std::vector<std::string> out;
  const std::string home = h.home.string();
  for (const auto& c : checks) {
    std::string detail = c.detail.value_or("");
    if (detail.starts_with(home)) detail = "~" + detail.substr(home.size());
    out.push_back(fmt::format("{}={}({})", c.key, rec::to_json(c.state), detail));
  }
  return out;
}

TEST(InstructionFileChecks, TheBlockIsAddedKeptAndRemovedAroundTheUsersText) {
  SetupHome h;
  const auto claude_md = h.home / ".claude" / "CLAUDE.md";
  h.put(claude_md, "# Mine\n\nkeep this\n");
  fs::create_directories(h.home / ".gemini");

  EXPECT_EQ(summary(h, instruction_file_checks(h.target, kBlock, true)),
            (std::vector<std::string>{"block:claude=\"ok\"(~/.claude/CLAUDE.md)",
                                      "block:gemini=\"ok\"(~/.gemini/GEMINI.md)"}));
  EXPECT_EQ(h.slurp(claude_md), "# Mine\n\nkeep this\n\n" + std::string(kBlock) + "\n");
  EXPECT_EQ(h.slurp(h.home / ".gemini" / "GEMINI.md"), std::string(kBlock) + "\n");

  const ino_t written = h.inode(claude_md);
  EXPECT_EQ(instruction_file_checks(h.target, kBlock, true).size(), 2u);
  EXPECT_EQ(h.inode(claude_md), written);

  EXPECT_EQ(summary(h, instruction_file_checks(h.target, kBlock, false)),
            (std::vector<std::string>{"block:claude=\"disabled\"(~/.claude/CLAUDE.md)",
                                      "block:gemini=\"disabled\"(~/.gemini/GEMINI.md)"}));
  EXPECT_EQ(h.slurp(claude_md), "# Mine\n\nkeep this\n");
  EXPECT_EQ(h.slurp(h.home / ".gemini" / "GEMINI.md"), "");

  fs::remove(claude_md);
  EXPECT_EQ(summary(h, instruction_file_checks(h.target, kBlock, false))[0], "block:claude=\"disabled\"()");
  EXPECT_FALSE(fs::exists(claude_md));
}

TEST(InstructionFileChecks, AFileTwoToolsShareIsHandledOnce) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    SetupHome h;
    // opencode's AGENTS.md is a link to Codex's.
    h.put(h.home / ".codex" / "AGENTS.md", "user text\n");
    fs::create_directories(h.home / ".config" / "opencode");
    fs::create_symlink(h.home / ".codex" / "AGENTS.md", h.home / ".config" / "opencode" / "AGENTS.md");
    const std::string state = enabled ? "\"ok\"" : "\"disabled\"";
    EXPECT_EQ(summary(h, instruction_file_checks(h.target, kBlock, enabled)),
              (std::vector<std::string>{"block:codex=" + state + "(~/.codex/AGENTS.md)", "block:opencode=\"ok\"()"}));
    EXPECT_TRUE(fs::is_symlink(h.home / ".config" / "opencode" / "AGENTS.md"));
    EXPECT_EQ(h.slurp(h.home / ".codex" / "AGENTS.md"),
              enabled ? "user text\n\n" + std::string(kBlock) + "\n" : "user text\n");
  }
}

TEST(InstructionFileChecks, AFixedFolderTakesEveryFileOnce) {
  SetupHome h;
  h.target.fixed_dir = h.home / "project";
  fs::create_directories(*h.target.fixed_dir);
  EXPECT_EQ(summary(h, instruction_file_checks(h.target, kBlock, true)),
            (std::vector<std::string>{"block:claude=\"ok\"(~/project/CLAUDE.md)",
                                      "block:codex=\"ok\"(~/project/AGENTS.md)", "block:gemini=\"ok\"(~/project/GEMINI.md)",
                                      "block:opencode=\"ok\"()",
                                      "block:copilot=\"ok\"(~/project/copilot-instructions.md)"}));
  EXPECT_EQ(h.slurp(h.home / "project" / "AGENTS.md"), std::string(kBlock) + "\n");
  EXPECT_FALSE(fs::exists(h.home / ".claude"));
}

TEST(InstructionFileChecks, AToolFolderOutsideTheHomeIsItsOwnScope) {
  SetupHome h;
  const auto folder = h.outside / "claude";
  fs::create_directories(folder);
  h.put(h.outside / "elsewhere.md", "kept\n");
  fs::create_symlink(h.outside / "elsewhere.md", folder / "CLAUDE.md");
  h.target.env = {{"CLAUDE_CONFIG_DIR", folder.string()}};
  // Its own folder is the scope, so a link from it to its neighbour is refused...
  auto checks = instruction_file_checks(h.target, kBlock, true);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].state, AiSetupCheckState::Error);
  EXPECT_EQ(h.slurp(h.outside / "elsewhere.md"), "kept\n");
  // ...while a file of its own is written there.
  fs::remove(folder / "CLAUDE.md");
  checks = instruction_file_checks(h.target, kBlock, true);
  EXPECT_EQ(checks[0].state, AiSetupCheckState::Ok);
  EXPECT_EQ(h.slurp(folder / "CLAUDE.md"), std::string(kBlock) + "\n");
}

TEST(InstructionFileChecks, ALinkOutOfTheScopeIsRefusedAndTheTargetKept) {
  SetupHome h;
  h.put(h.outside / "notes.md", "not yours\n");
  fs::create_directories(h.home / ".claude");
  fs::create_symlink(h.outside / "notes.md", h.home / ".claude" / "CLAUDE.md");
  auto checks = instruction_file_checks(h.target, kBlock, true);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].state, AiSetupCheckState::Error);
  EXPECT_NE(checks[0].detail->find("does not write through this link"), std::string::npos) << *checks[0].detail;
  EXPECT_EQ(h.slurp(h.outside / "notes.md"), "not yours\n");

  // A file the account cannot let us read as text is reported, not rewritten.
  fs::remove(h.home / ".claude" / "CLAUDE.md");
  h.put(h.home / ".claude" / "CLAUDE.md", "\xff\xfe");
  checks = instruction_file_checks(h.target, kBlock, true);
  EXPECT_EQ(checks[0].detail, "cannot read " + (h.home / ".claude/CLAUDE.md").string() +
                                  ": stream did not contain valid UTF-8");
  EXPECT_EQ(h.slurp(h.home / ".claude" / "CLAUDE.md"), "\xff\xfe");
}

TEST(InstructionFileChecks, ForAnotherAccountOnlyItsOwnFilesAreTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  SetupHome h;
  h.target.owner = scope::FileOwner{4321, 4321};
  const auto file = h.home / ".claude" / "CLAUDE.md";
  h.put(file, "root's text\n");  // as a hard link to a file of root's would stand
  auto checks = instruction_file_checks(h.target, kBlock, true);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].detail, "cannot read " + file.string() + ": the file belongs to another account");
  EXPECT_EQ(h.slurp(file), "root's text\n");

  ASSERT_EQ(::chown(file.c_str(), 4321, 4321), 0);
  checks = instruction_file_checks(h.target, kBlock, true);
  EXPECT_EQ(checks[0].state, AiSetupCheckState::Ok);
  struct stat meta {};
  ASSERT_EQ(::stat(file.c_str(), &meta), 0);
  EXPECT_EQ(meta.st_uid, 4321u);  // the rewritten file stays the account's
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
