// Saving: owner-only replacement through a temporary file, one sealed version per change.

#include <sys/stat.h>

#include "daemon/config/file/save.hpp"
#include "util/history/config_history.hpp"
#include "util/history/history_key.hpp"

#include "load_support.hpp"
#include "util/timestamp.hpp"

namespace wendro::config::test {
namespace {

using Save = ConfigHome;

// Fills the record by position as actor, reason and action. The fixed actor is what the first test
// looks for in the version's metadata.
history::ChangeOrigin origin(history::VersionAction action, std::string reason = "") {
  return {"alice", std::move(reason), action};
}

TEST_F(Save, OneSealedVersionPerChange) {
  DaemonConfig c = load().config;

  // Loading gave port 9178, so this is a real difference and the save has a changed file to
  // record.
  c.port = 9400;
  ASSERT_TRUE(save_config_with_origin(config_path(), c, origin(history::VersionAction::updated, "port")));
  auto versions = history::list_config_versions_for(config_path());
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].meta.actor, "alice");
  EXPECT_EQ(versions[0].meta.reason, "port");
  EXPECT_EQ(versions[0].meta.action, history::VersionAction::updated);
  EXPECT_TRUE(fs::exists(data_dir() / "history.key"));

  // The stored copy is sealed: the old token is not in it as text, yet it restores.
  auto stored = history::read_config_version(versions[0]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find(*c.token), std::string::npos);
  auto key = history::load_history_key(history::history_key_path(data_dir()));
  // Both layers are checked because `&**key` below unwraps the load result first and the key
  // inside it second.
  ASSERT_TRUE(key && *key);
  auto restored = history::restore_config_version(*stored, file_text(), &**key, true);
  ASSERT_TRUE(restored) << restored.error().to_string();
  // The version holds the file the save replaced, so it restores port 9178 and not the 9400 just
  // written.
  EXPECT_EQ(read_daemon_config_text(restored->text)->port, 9178);
  EXPECT_EQ(read_daemon_config_text(restored->text)->token, c.token);

  // Saving the same configuration again records nothing.
  ASSERT_TRUE(save_config(config_path(), c));
  EXPECT_EQ(history::list_config_versions_for(config_path()).size(), 1u);

  // A pre-update snapshot always records, with its label as summary.
  record_config_snapshot(config_path(), origin(history::VersionAction::pre_update, "before 1.2"));
  versions = history::list_config_versions_for(config_path());
  ASSERT_EQ(versions.size(), 2u);
  bool found = false;
  // Matches by action instead of position, so the check does not rest on the order in which
  // versions are listed.
  for (const auto& v : versions)
    if (v.meta.action == history::VersionAction::pre_update) found = v.meta.summary == "before 1.2";
  EXPECT_TRUE(found);

  // Pruning keeps recent versions.
  history::prune_config_versions(history_dir(), Timestamp::now().unix_ms());
  EXPECT_EQ(history::list_config_versions_for(config_path()).size(), 2u);
}

TEST_F(Save, PairingSecretsAreSealedInTheHistory) {
  std::string normal = first_run_text();
  const std::string password = "a-long-pairing-password";
  // The key goes in front because a TOML key placed after a table header would belong to that
  // table.
  write_file("user_secret = \"" + password + "\"\n" + normal);
  DaemonConfig c = load().config;  // migrates, and records the file it replaces
  ASSERT_TRUE(c.pairing && c.pairing->verifier);
  c.port = 9401;
  ASSERT_TRUE(save_config(config_path(), c));  // records the file holding the verifier
  auto versions = history::list_config_versions_for(config_path());
  // One version comes from the migration during load, the other from the save.
  ASSERT_EQ(versions.size(), 2u);
  for (const auto& v : versions) {
    std::string stored = history::read_config_version(v).value();
    EXPECT_EQ(stored.find(password), std::string::npos);
    EXPECT_EQ(stored.find(*c.pairing->verifier), std::string::npos);
  }
  EXPECT_EQ(log_text().find(password), std::string::npos);
}

TEST_F(Save, FollowsALinkAndReplacesAStaleTemporaryFile) {
  DaemonConfig c = load().config;
  fs::path target_dir = tmp_ / "real";
  fs::create_directories(target_dir);
  fs::path target = target_dir / "config.toml";
  // The file has to move away first, since a symlink cannot be created where a file still stands.
  fs::rename(config_path(), target);
  fs::create_symlink(target, config_path());
  std::ofstream(target_dir / "config.toml.tmp") << "stale stale stale stale stale";

  c.port = 9500;
  ASSERT_TRUE(save_config(config_path(), c));
  // Renaming the temporary file onto the link would turn the link into a plain file and leave its
  // target unchanged.
  EXPECT_TRUE(fs::is_symlink(config_path()));
  EXPECT_EQ(read_daemon_config_text(platform::read_file(target).value())->port, 9500);
  EXPECT_FALSE(fs::exists(target_dir / "config.toml.tmp"));
  // The zeroed struct makes a failed stat show up as mode 0. The mask drops the file type bits,
  // leaving 0600, read and write for the owner alone.
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Save, TemporaryFileTakesTheTomlTmpExtension) {
  fs::path dir = tmp_ / "alt";
  fs::create_directories(dir);
  // The leftover is a probe: the extension is replaced, not extended, so wendro.conf is written
  // through wendro.toml.tmp, and a successful save uses that name up.
  std::ofstream(dir / "wendro.toml.tmp") << "stale";
  ASSERT_TRUE(save_config(dir / "wendro.conf", DaemonConfig{}));
  EXPECT_TRUE(fs::exists(dir / "wendro.conf"));
  EXPECT_FALSE(fs::exists(dir / "wendro.toml.tmp")) << "the save wrote through another temporary name";
  EXPECT_FALSE(fs::exists(dir / "wendro.conf.tmp"));
}

TEST_F(Save, ADanglingLinkIsAFirstSave) {
  fs::path target = tmp_ / "real/config.toml";
  fs::create_directories(target.parent_path());
  fs::create_directories(config_path().parent_path());
  fs::create_symlink(target, config_path());
  ASSERT_TRUE(save_config(config_path(), DaemonConfig{}));
  // With no file behind the link there is nothing to replace, so no history message may be logged.
  EXPECT_FALSE(logged("config history")) << log_text();
}

TEST_F(Save, CreatesAMissingFolder) {
  fs::path deep = tmp_ / "a/b/c/config.toml";
  ASSERT_TRUE(save_config(deep, DaemonConfig{}));
  EXPECT_TRUE(fs::exists(deep));
}

TEST_F(Save, HistoryTroubleNeverFailsTheSave) {
  DaemonConfig c = load().config;
  // The data folder cannot be made: a file stands where it should be.
  fs::remove_all(data_dir());
  // Opening an output stream creates no folders, so the parent has to exist for the blocking file
  // to be written.
  fs::create_directories(data_dir().parent_path());
  std::ofstream(data_dir()) << "x";
  // The port must differ, since an unchanged save records nothing and would not run into the
  // blocked folder.
  c.port = 9600;
  ASSERT_TRUE(save_config(config_path(), c));
  EXPECT_TRUE(logged("config history: version not recorded")) << log_text();
  EXPECT_EQ(read_daemon_config_text(file_text())->port, 9600);
}

}  // namespace
}  // namespace wendro::config::test
