// A coding tool's file merged while its user may be editing it: an edit made between the read
// and the write is read and merged again, never written over, and a file that keeps changing is
// left as its user last wrote it.

#include "daemon/agent_config_files/config_text.hpp"

#include <gtest/gtest.h>

#include "daemon/agent_config_files/instruction_files.hpp"
#include "daemon/agent_config_files/mcp_server_checks.hpp"
#include "tests/daemon/agent_config_files/setup_home.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

namespace fs = std::filesystem;
using testing::SetupHome;

// Runs `edit` on the first `times` reads of a merge; cleared on leaving.
struct EditsAfterRead {
  EditsAfterRead(int times, std::function<void(const fs::path&, int)> edit) {
    testing::set_between_read_and_write_hook([times, edit = std::move(edit), n = 0](const fs::path& path) mutable {
      if (n < times) edit(path, n);
      ++n;
    });
  }
  ~EditsAfterRead() { testing::set_between_read_and_write_hook({}); }
};

// Appends one line of ours when the text lacks it.
MergeResult add_ours(const std::optional<std::string>& current) {
  const std::string text = current.value_or("");
  if (text.find("ours\n") != std::string::npos) return std::nullopt;
  return text + "ours\n";
}

TEST(MergeIntoConfigFile, AnEditBetweenTheReadAndTheWriteIsMergedAgainNotLost) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> before;  // none: no file
    std::string_view after;
  };
  const Case cases[] = {{"edited", "mine\n", "mine\nmy edit\nours\n"}, {"created", std::nullopt, "my edit\nours\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHome h;
    const fs::path file = h.home / ".tool" / "settings";
    fs::create_directories(file.parent_path());
    if (c.before) h.put(file, *c.before);
    int merges = 0;
    EditsAfterRead edit(1, [&](const fs::path& path, int) { h.put(path, std::string(c.before.value_or("")) + "my edit\n"); });
    auto written = merge_into_config_file({.scope = h.home, .path = file, .owner = {}, .mode = 0600},
                                          [&](const std::optional<std::string>& current) {
                                            ++merges;
                                            return add_ours(current);
                                          });
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(*written);
    EXPECT_EQ(merges, 2);
    EXPECT_EQ(h.slurp(file), c.after);
  }
}

TEST(MergeIntoConfigFile, AFileThatKeepsChangingIsLeftAsItsUserLastWroteIt) {
  SetupHome h;
  const fs::path file = h.home / ".tool" / "settings";
  h.put(file, "mine\n");
  EditsAfterRead edit(kMergeTries, [&](const fs::path& path, int n) { h.put(path, fmt::format("edit {}\n", n)); });
  auto written = merge_into_config_file({.scope = h.home, .path = file, .owner = {}, .mode = std::nullopt}, add_ours);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), file.string() + " kept changing while Wendro merged its settings into it; it was left as it is");
  EXPECT_EQ(h.slurp(file), fmt::format("edit {}\n", kMergeTries - 1));
}

TEST(MergeIntoConfigFile, NothingToChangeOrAMergeErrorWritesNothing) {
  SetupHome h;
  const fs::path file = h.home / ".tool" / "settings";
  h.put(file, "mine\nours\n");
  const ino_t inode = h.inode(file);
  auto same = merge_into_config_file({.scope = h.home, .path = file, .owner = {}, .mode = std::nullopt}, add_ours);
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(*same);
  auto refused = merge_into_config_file({.scope = h.home, .path = file, .owner = {}, .mode = std::nullopt},
                                        [](const std::optional<std::string>&) -> MergeResult {
                                          return std::unexpected(std::string("cannot parse: x"));
                                        });
  EXPECT_EQ(refused.error(), "cannot parse: x");
  EXPECT_EQ(h.inode(file), inode);
}

// The checks of the pass go through the merge: the user's line written between their read and
// their write is in the file afterwards, beside the system's own entries.
TEST(MergeIntoConfigFile, TheInstructionAndMcpChecksKeepAnEditMadeDuringThePass) {
  SetupHome h;
  const fs::path claude_md = h.home / ".claude" / "CLAUDE.md", codex = h.home / ".codex" / "config.toml";
  h.put(claude_md, "# Mine\n");
  h.put(codex, "model = \"o3\"\n");
  {
    EditsAfterRead edit(1, [&](const fs::path& path, int) { h.put(path, "# Mine\n\nmy edit\n"); });
    const auto checks = instruction_file_checks(h.target, "<!-- wendro:knowledge:start -->\nx\n<!-- wendro:knowledge:end -->", true);
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks[0].state, AiSetupCheckState::Ok) << checks[0].detail.value_or("");
  }
  EXPECT_EQ(h.slurp(claude_md), "# Mine\n\nmy edit\n\n<!-- wendro:knowledge:start -->\nx\n<!-- wendro:knowledge:end -->\n");
  {
    // Claude's file is merged first: only the first read of Codex's file sees the edit.
    bool edited = false;
    EditsAfterRead edit(3, [&](const fs::path& path, int) {
      if (path == codex && !std::exchange(edited, true)) h.put(path, "model = \"o4\"\n");
    });
    const auto checks = mcp_server_checks(h.target, "/opt/wendro/bin/wendro", true);
    ASSERT_GE(checks.size(), 2u);
    EXPECT_EQ(checks[1].state, AiSetupCheckState::Ok) << checks[1].detail.value_or("");
  }
  EXPECT_EQ(h.slurp(codex), "model = \"o4\"\n\n[mcp_servers.wendro]\ncommand = \"/opt/wendro/bin/wendro\"\nargs = [\"mcp\"]\n");
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
