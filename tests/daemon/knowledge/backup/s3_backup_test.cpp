// Knowledge back-ups in a vault's bucket: which vault, the object names, pruning that counts
// and deletes only the snapshots themselves, the list, and a version read back.

#include <gtest/gtest.h>

#include "daemon/knowledge/backup/s3_backup.hpp"
#include "tests/fixtures/fake_s3/fake_s3.hpp"

namespace wendro::knowledge {
namespace {

class KnowledgeS3Backup : public ::testing::Test {
 protected:
  // A vault that passes every condition; each test copies it or spoils one field. Bucket and keys
  // must equal those given to the fake server below.
  void SetUp() override {
    vault.id = "v1";
    vault.enabled = true;
    vault.bucket = "b";
    vault.prefix = "team";
    vault.endpoint = s3.endpoint();
    vault.access_key = "AK";
    vault.secret_key = "SK";
  }
  // The time decides the object's name and the body tells the snapshots apart when one is read
  // back.
  static KnowledgeSnapshot snapshot_at(std::int64_t seconds, std::string body) {
    KnowledgeSnapshot s;
    s.version = 1;
    s.created_at = Timestamp(seconds, 0);
    s.notes.push_back(SnapshotNote{"v1", "a.md", std::move(body)});
    return s;
  }

  object_store::testing::FakeS3 s3{"b", "AK", "SK"};
  config::VaultSection vault;
};

TEST_F(KnowledgeS3Backup, TheFirstVaultSyncedHereIsUsed) {
  config::DaemonConfig c;
  // All start as copies of the good vault, and the first three get one fault each: switched off,
  // no bucket, or kept on another node.
  config::VaultSection off = vault, no_bucket = vault, elsewhere = vault, second = vault;
  off.id = "off";
  off.enabled = false;
  no_bucket.id = "nob";
  no_bucket.bucket = "";
  elsewhere.id = "far";
  elsewhere.nodes = {"00000000-0000-4000-8000-000000000009"};
  second.id = "second";
  // The three unfit vaults come first and must be passed over. "second" would do as well, so the
  // choice also shows that order decides.
  c.vaults = {off, no_bucket, elsewhere, vault, second};
  EXPECT_EQ(first_synced_vault(c).value().id, "v1");
  c.vaults = {off};
  EXPECT_EQ(first_synced_vault(c).error().to_string(), kNoSyncedVault);
}

TEST_F(KnowledgeS3Backup, NamesAreTheSnapshotTime) {
  // The time is written in UTC to the second, so the 5 in the fraction leaves no trace in the
  // name.
  EXPECT_EQ(snapshot_object_name(Timestamp(1767951000, 5)), "snapshot-20260109T093000Z.json");
  EXPECT_TRUE(is_snapshot_object_name("snapshot-20260109T093000Z.json"));
  // Near misses: a date one digit short, a wrong separator, no snapshot form at all, an added
  // ending and a letter among the digits.
  for (const char* other : {"snapshot-2026010T093000Z.json", "snapshot-20260109X093000Z.json", "x.json",
                            "snapshot-20260109T093000Z.json.bak", "snapshot-2026010aT093000Z.json"})
    EXPECT_FALSE(is_snapshot_object_name(other)) << other;
}

TEST_F(KnowledgeS3Backup, PruningKeepsTheNewestAndLeavesForeignObjects) {
  // None of these three may be counted or deleted, not even the third, whose name would match if
  // its sub-folder were ignored.
  s3.put_object("team/.wendro-backup/x/y", "foreign, in a sub-folder");
  s3.put_object("team/.wendro-backup/notes.txt", "foreign, beside the snapshots");
  s3.put_object("team/.wendro-backup/x/snapshot-20200101T000000Z.json", "a snapshot's name, in a sub-folder");
  const std::int64_t t = 1767951000;
  // Snapshots at 09:30, 10:30 and 11:30 with two to keep: the third upload removes the one from
  // 09:30. Had the foreign objects been counted, more would be gone.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(upload_s3_backup(snapshot_at(t + i * 3600, "n" + std::to_string(i)), vault, 2));
  auto objects = s3.objects();
  std::vector<std::string> keys;
  for (const auto& [k, v] : objects) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"team/.wendro-backup/notes.txt", "team/.wendro-backup/snapshot-20260109T103000Z.json",
                                            "team/.wendro-backup/snapshot-20260109T113000Z.json",
                                            "team/.wendro-backup/x/snapshot-20200101T000000Z.json", "team/.wendro-backup/x/y"}));
  // The list follows the same rule as pruning, so the snapshot in the sub-folder does not appear.
  auto versions = list_s3_backup_versions(vault);
  ASSERT_TRUE(versions) << versions.error().to_string();
  ASSERT_EQ(versions->size(), 2u);
  EXPECT_EQ((*versions)[0].id, "snapshot-20260109T103000Z.json");  // oldest first
  // The id from the list is passed back as it is. The last one is the newest, uploaded at `t` +
  // 7200 with the body "n2".
  auto back = read_s3_backup(vault, (*versions)[1].id);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->notes.at(0).content, "n2");
  EXPECT_EQ(back->created_at, Timestamp(t + 7200, 0));
  // An id that is a path and not a snapshot's name gives an error.
  EXPECT_FALSE(read_s3_backup(vault, "../x/y"));
}

TEST_F(KnowledgeS3Backup, FailuresNameTheirStep) {
  // One failure is enough to fail the upload, and its error names the object without the vault's
  // own prefix.
  s3.fail_next(1);
  auto put = upload_s3_backup(snapshot_at(1767951000, "n"), vault, 2);
  ASSERT_FALSE(put);
  EXPECT_TRUE(put.error().to_string().starts_with("S3 put .wendro-backup/snapshot-20260109T093000Z.json")) << put.error().to_string();
  // The fake server still expects the key from the set-up, so the list request is turned down.
  vault.secret_key = "wrong";
  auto listed = list_s3_backup_versions(vault);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().to_string().starts_with("S3 list failed")) << listed.error().to_string();
  // The key is still wrong, yet the error is the one for a missing vault: whether the vault is
  // usable is decided before a request is made.
  vault.enabled = false;
  EXPECT_EQ(upload_s3_backup(snapshot_at(1767951000, "n"), vault, 2).error().to_string(), kNoSyncedVault);
}

}  // namespace
}  // namespace wendro::knowledge
