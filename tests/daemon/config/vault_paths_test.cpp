// Vault folders and the once-only session-user step.

#include "daemon/config/file/migrations.hpp"
#include "daemon/config/vault_paths.hpp"

#include "load_support.hpp"

namespace wendro::config::test {
namespace {

using VaultDirs = ConfigHome;

TEST_F(VaultDirs, Placement) {
  VaultSection v = default_notes_vault();
  EXPECT_EQ(notes_vaults_dir(v).value(), data_dir() / "notes");
  v.id = "team";
  EXPECT_EQ(notes_vaults_dir(v).value(), data_dir() / "vaults/team");
  v.local_dir = "/srv/n";
  EXPECT_EQ(notes_vaults_dir(v).value(), fs::path("/srv/n"));
  v.local_dir = "~/n";
  EXPECT_EQ(notes_vaults_dir(v).value(), tmp_ / "home/n");
}

TEST_F(VaultDirs, AUserWithoutAHomeFolderHasNoVault) {
  auto nobody = find_os_user_home("nobody");
  if (!nobody || fs::exists(*nobody)) GTEST_SKIP() << "no account whose home folder is missing";
  VaultSection v = default_notes_vault();
  v.user = "nobody";
  auto dir = notes_vaults_dir(v);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().to_string(), "the home folder " + nobody->string() + " of vault user nobody does not exist");
  EXPECT_FALSE(fs::exists(*nobody));
}

TEST_F(VaultDirs, SessionUserStepRunsOnce) {
  DaemonConfig c;
  c.vaults = {default_notes_vault()};
  c.vaults_updated_at = 1;
  EXPECT_FALSE(migrate_notes_to_vaults(c)) << "no session user: nothing to do";

  c.default_session_user = "no-such-user-xyz";
  EXPECT_TRUE(migrate_notes_to_vaults(c));
  EXPECT_TRUE(c.notes_vault_seeded);
  EXPECT_EQ(c.vaults[0].user, "no-such-user-xyz");
  EXPECT_FALSE(migrate_notes_to_vaults(c));

  DaemonConfig own_dir;
  own_dir.vaults = {default_notes_vault()};
  own_dir.vaults[0].local_dir = "/srv/n";
  own_dir.default_session_user = "someone";
  EXPECT_TRUE(migrate_notes_to_vaults(own_dir));
  EXPECT_TRUE(own_dir.notes_vault_seeded);
  EXPECT_FALSE(own_dir.vaults[0].user) << "a vault with its own folder keeps it";
}

// A session user whose home does not exist keeps the vault where it is: nothing is made in
// the missing home (as root, that would create the home, owned by root, and shut the account
// out of it).
TEST_F(VaultDirs, SessionUserWithoutAHomeGetsNoFolderMade) {
  auto home = find_os_user_home("nobody");
  if (!home || fs::exists(*home)) GTEST_SKIP() << "needs an account whose home does not exist";
  DaemonConfig c;
  c.vaults = {default_notes_vault()};
  c.vaults_updated_at = 1;
  c.default_session_user = "nobody";
  EXPECT_FALSE(migrate_notes_to_vaults(c));
  EXPECT_FALSE(c.notes_vault_seeded) << "the step runs again once the home exists";
  EXPECT_FALSE(c.vaults[0].user);
  EXPECT_FALSE(fs::exists(*home));
}

}  // namespace
}  // namespace wendro::config::test
