// The "access" check: the file in the target's client configuration folder, owner-only, left
// alone when it is already right, removed when disabled.

#include "daemon/agent_config_files/local_daemon_access.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/daemon/agent_config_files/setup_home.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

namespace fs = std::filesystem;
using testing::SetupHome;

const LocalDaemonAccess kAccess{.host = "127.0.0.1", .port = 9178, .token = "tok", .tls = false, .identity = "ab"};

mode_t mode_of(const fs::path& path) {
  struct stat meta {};
  return ::stat(path.c_str(), &meta) == 0 ? (meta.st_mode & 07777) : 0;
}

TEST(LocalDaemonAccessCheck, WrittenOwnerOnlyKeptWhenRightAndRemovedWhenDisabled) {
  SetupHome h;
  const auto file = h.home / ".config" / "wendro" / "local-daemon.toml";
  EXPECT_EQ(local_daemon_access_path(h.target), file);

  AiSetupCheck check = local_daemon_access_check(h.target, kAccess, true);
  EXPECT_EQ(check.key, "access");
  EXPECT_EQ(check.label, "Local daemon access");
  EXPECT_EQ(check.state, AiSetupCheckState::Ok);
  EXPECT_EQ(check.detail, std::nullopt);
  EXPECT_EQ(h.slurp(file), render_local_daemon_access(kAccess));
  EXPECT_EQ(mode_of(file), 0600u);

  const ino_t first = h.inode(file);
  EXPECT_EQ(local_daemon_access_check(h.target, kAccess, true).state, AiSetupCheckState::Ok);
  EXPECT_EQ(h.inode(file), first);
  // The same text readable by others is put right: it holds the token.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(local_daemon_access_check(h.target, kAccess, true).state, AiSetupCheckState::Ok);
  EXPECT_EQ(mode_of(file), 0600u);
  // A changed token is written.
  LocalDaemonAccess changed = kAccess;
  changed.token = "new";
  local_daemon_access_check(h.target, changed, true);
  EXPECT_EQ(h.slurp(file), render_local_daemon_access(changed));

  for (int pass = 0; pass < 2; ++pass) {  // the second finds nothing to remove
    check = local_daemon_access_check(h.target, kAccess, false);
    EXPECT_EQ(check.state, AiSetupCheckState::Disabled);
    EXPECT_EQ(check.detail, std::nullopt);
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST(LocalDaemonAccessCheck, TheTargetsConfigFolderAndItsScope) {
  SetupHome h;
  h.target.env = {{"XDG_CONFIG_HOME", (h.home / "xdg").string()}};
  EXPECT_EQ(local_daemon_access_check(h.target, kAccess, true).state, AiSetupCheckState::Ok);
  EXPECT_TRUE(fs::exists(h.home / "xdg" / "wendro" / "local-daemon.toml"));

  h.target.env = {{"XDG_CONFIG_HOME", "relative"}};  // not a path clients take either
  EXPECT_EQ(local_daemon_access_path(h.target), h.home / ".config" / "wendro" / "local-daemon.toml");

  h.target.env = {{"XDG_CONFIG_HOME", h.outside.string()}};
  AiSetupCheck check = local_daemon_access_check(h.target, kAccess, true);
  EXPECT_EQ(check.state, AiSetupCheckState::Error);
  EXPECT_EQ(check.detail, "write destination resolves outside the managed scope");
  EXPECT_TRUE(fs::is_empty(h.outside));

  // A folder in the file's place is not removed.
  h.target.env.clear();
  fs::create_directories(h.home / ".config" / "wendro" / "local-daemon.toml");
  check = local_daemon_access_check(h.target, kAccess, false);
  EXPECT_EQ(check.state, AiSetupCheckState::Error);
  EXPECT_TRUE(check.detail->starts_with("remove " + (h.home / ".config/wendro/local-daemon.toml").string() + ": "))
      << *check.detail;
}

TEST(LocalDaemonAccessCheck, ForAnotherAccountTheFileAndItsFolderAreThatAccounts) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  SetupHome h;
  h.target.owner = scope::FileOwner{4321, 4322};
  AiSetupCheck check = local_daemon_access_check(h.target, kAccess, true);
  ASSERT_EQ(check.state, AiSetupCheckState::Ok) << check.detail.value_or("");
  for (const fs::path& p : {h.home / ".config", h.home / ".config" / "wendro", local_daemon_access_path(h.target)}) {
    struct stat meta {};
    ASSERT_EQ(::stat(p.c_str(), &meta), 0);
    EXPECT_EQ(meta.st_uid, 4321u) << p;
    EXPECT_EQ(meta.st_gid, 4322u) << p;
  }
  // A file of the right text that belongs to someone else is given back.
  const auto file = local_daemon_access_path(h.target);
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(local_daemon_access_check(h.target, kAccess, true).state, AiSetupCheckState::Ok);
  struct stat meta {};
  ASSERT_EQ(::stat(file.c_str(), &meta), 0);
  EXPECT_EQ(meta.st_uid, 4321u);
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
