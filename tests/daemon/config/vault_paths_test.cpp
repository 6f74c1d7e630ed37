// Vault folders, object keys of backups and vault files, and the once-only session-user step.

#include "daemon/config/config_migrations.hpp"
#include "daemon/config/notes_stores.hpp"
#include "daemon/config/vault_paths.hpp"

#include "load_support.hpp"

namespace wendro::config::test {
namespace {

TEST(BackupKey, Names) {
  EXPECT_EQ(backup_object_key("2024-06-01").value(), ".wendro-backup/2024-06-01");
  for (const char* bad : {"", ".hidden", "a/b", "a\\b"}) {
    auto r = backup_object_key(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), std::string("invalid backup name ") + bad);
  }
}

TEST(VaultKeyPrefix, InsideOnly) {
  EXPECT_EQ(vault_key_prefix("/v/notes", "/v/notes/a/b.md").value(), "a/b.md");
  auto outside = vault_key_prefix("/v/notes", "/v/other/a.md");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().to_string(), "path /v/other/a.md is outside the vault");
  EXPECT_FALSE(vault_key_prefix("/v/notes", "/v/notes/a/../b"));
  EXPECT_EQ(sha256_hex(crypto::as_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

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

}  // namespace
}  // namespace wendro::config::test
