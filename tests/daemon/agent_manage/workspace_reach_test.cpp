// Workspaces a run-as account cannot reach: the mode-bit check along the path, where a folder in
// one of the daemon's default places goes for the run-as account (and that a chosen folder stays),
// and the move that never overwrites an existing folder.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/agent/workspace/reach.hpp"

namespace wendro::daemon::agent {
namespace {

namespace fs = std::filesystem;

// Exercises three free functions: relocation_target on a table of literal paths,
// is_path_reachable_by_user on real mode bits, and move_agent_workspace_folder on real folders.
// The table test needs no setup, since the roots are passed in as plain values. The other two
// share the ReachFolder fixture, which gives each test a fresh temporary root with an inner folder
// and removes it afterwards.
TEST(WorkspaceReach, RelocationTargets) {
  const RelocationRoots roots{.daemon_home = "/root", .run_as_home = "/home/ann", .data_dir = "/var/lib/wendro",
                              .target_workspaces = "/home/ann/wendro-chats"};
  struct Case {
    const char* name;
    AgentWorkspaceKind kind;
    fs::path workspace;
    std::optional<fs::path> target;
  };
  // The last path component is kept and put under target_workspaces, while a common agent goes to
  // wendro under run_as_home. The helper/ row matters because fs::path gives an empty filename for
  // a path that ends in a slash.
  const Case cases[] = {
      {"data folder default", AgentWorkspaceKind::Dedicated, "/var/lib/wendro/chat-workspaces/chat-1", "/home/ann/wendro-chats/chat-1"},
      {"daemon home default, trailing slash", AgentWorkspaceKind::Assistant, "/root/wendro-chats/helper/", "/home/ann/wendro-chats/helper"},
      {"a chosen folder stays", AgentWorkspaceKind::Dedicated, "/srv/work/chat-1", std::nullopt},
      {"deeper inside a default stays", AgentWorkspaceKind::Dedicated, "/var/lib/wendro/chat-workspaces/a/b", std::nullopt},
      {"already in place", AgentWorkspaceKind::Dedicated, "/home/ann/wendro-chats/chat-1", std::nullopt},
      {"common agent in the daemon's home", AgentWorkspaceKind::Common, "/root/wendro", "/home/ann/wendro"},
      {"common agent elsewhere", AgentWorkspaceKind::Common, "/srv/wendro", std::nullopt},
      {"project folders never move", AgentWorkspaceKind::Project, "/var/lib/wendro/chat-workspaces/p", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(relocation_target(c.kind, c.workspace, roots), c.target) << c.name;
  EXPECT_FALSE(relocation_target(AgentWorkspaceKind::Common, "/root/wendro", {.daemon_home = "/root"}))
      << "without a home for the run-as account a common agent stays";
}

class ReachFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("reach-" + std::to_string(::getpid()) + "-" + Uuid::v4().to_string());
    fs::create_directories(root_ / "inner");
  }
  void TearDown() override {
    ::chmod(root_.c_str(), 0700);
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(ReachFolder, ModeBitsAlongThePath) {
  const platform::Account me{.name = "me", .uid = ::geteuid(), .gid = ::getegid()};
  const platform::Account stranger{.name = "wendro-nobody-here", .uid = 65534, .gid = 65534};
  const platform::Account root{.name = "root", .uid = 0, .gid = 0};
  ::chmod(root_.c_str(), 0700);
  ::chmod((root_ / "inner").c_str(), 0777);
  EXPECT_TRUE(is_path_reachable_by_user(me, root_ / "inner"));
  // inner is open to everybody at 0777, but the root's 0700 gives others no search bit, so the
  // check must fail on the parent.
  EXPECT_FALSE(is_path_reachable_by_user(stranger, root_ / "inner")) << "a closed parent stops it";
  EXPECT_TRUE(is_path_reachable_by_user(root, root_ / "inner"));
  ::chmod(root_.c_str(), 0711);
  // 0711 gives others just the search bit on the root; that is enough to pass through it, without
  // the right to list it.
  EXPECT_TRUE(is_path_reachable_by_user(stranger, root_ / "inner"));
  EXPECT_TRUE(is_path_reachable_by_user(stranger, root_ / "inner" / "not-yet")) << "a missing folder is made for it";
  ::chmod((root_ / "inner").c_str(), 0755);
  EXPECT_FALSE(is_path_reachable_by_user(stranger, root_ / "inner")) << "it must be able to write in its folder";
}

TEST_F(ReachFolder, TheMoveNeverOverwrites) {
  std::ofstream(root_ / "inner" / "notes.md") << "mine";
  // The destination is the first argument and the source the second. The parent folder new does
  // not exist yet, so the move has to create it.
  ASSERT_TRUE(move_agent_workspace_folder(root_ / "new" / "ws", root_ / "inner"));
  EXPECT_TRUE(fs::exists(root_ / "new" / "ws" / "notes.md"));
  EXPECT_FALSE(fs::exists(root_ / "inner"));

  fs::create_directories(root_ / "old");
  std::ofstream(root_ / "old" / "other.md") << "old";
  // Success does not mean that anything moved: with new/ws present, old keeps other.md and nothing
  // is merged into the destination.
  ASSERT_TRUE(move_agent_workspace_folder(root_ / "new" / "ws", root_ / "old"));
  EXPECT_TRUE(fs::exists(root_ / "old" / "other.md")) << "an existing target is used as it is";
  EXPECT_FALSE(fs::exists(root_ / "new" / "ws" / "other.md"));

  std::ofstream(root_ / "file") << "x";
  // The destination's parent is a regular file, so no folder can be made in it; the error names
  // that parent, not ws.
  auto refused = move_agent_workspace_folder(root_ / "file" / "ws", root_ / "old");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "failed to create agent workspace root " + (root_ / "file").string());
}

}  // namespace
}  // namespace wendro::daemon::agent
