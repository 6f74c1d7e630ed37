// The push against a fake bucket: what the walk sends, an unchanged vault costing no request,
// local deletions, a newer stored copy, and a bucket failing in the middle.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/notes_sync/manifest.hpp"
#include "daemon/notes_sync/push.hpp"
#include "daemon/notes_sync/vault_folder.hpp"
#include "tests/daemon/notes_sync/sync_fixture.hpp"

namespace wendro::notes_sync::testing {
namespace {

class NotesPush : public SyncTest {
 protected:
  SyncManifest manifest() { return load_sync_manifest(*platform::ScopedDir::open_root(vault_dir())); }
};

TEST_F(NotesPush, UploadsNotesOnceAndAnUnchangedVaultCostsNoRequest) {
  write_local("a.md", "a");
  write_local("Práce/plan.md", "plan");
  write_local(".wendro-folders.json", "{}");
  write_local("sub/.wendro-folders.json", "{}");
  write_local(".hidden/x.md", "h");
  write_local(".draft.md", "d");
  fs::create_symlink(outside(), vault_dir() / "link");
  std::ofstream(outside() / "o.md") << "o";
  auto pushed = push_vault(vault);
  ASSERT_TRUE(pushed) << pushed.error().to_string();
  EXPECT_EQ(*pushed, 3u);
  EXPECT_EQ(s3.objects(), (std::map<std::string, std::string>{
                              {".wendro-folders.json", "{}"}, {"Práce/plan.md", "plan"}, {"a.md", "a"}}));
  EXPECT_EQ(manifest().entries.size(), 3u);

  const std::size_t before = s3.request_count();
  ASSERT_EQ(push_vault(vault).value(), 0u);
  EXPECT_EQ(s3.request_count(), before);  // no HEAD, no PUT: the manifest says it all
}

// Notes that settled before a push are not read by the next one; an edit that keeps the size and
// the modification time is still seen (its change time moved), a manifest lost is rebuilt from
// the notes themselves, and an unchanged manifest is not written again.
TEST_F(NotesPush, NotesAsTheLastPushSawThemAreNotReadAgainButEveryChangeIsSeen) {
  write_local("a.md", "aaaa");
  write_local("b.md", "bbbb");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // older than a second when hashed
  ASSERT_EQ(push_vault(vault).value(), 2u);
  const auto manifest_file = vault_dir() / ".wendro-sync.json";
  const auto written = fs::last_write_time(manifest_file);
  ASSERT_EQ(push_vault(vault).value(), 0u);  // from the digests alone
  EXPECT_EQ(fs::last_write_time(manifest_file), written);

  struct stat before {};
  ASSERT_EQ(::stat((vault_dir() / "a.md").c_str(), &before), 0);
  write_local("a.md", "AAAA");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (vault_dir() / "a.md").c_str(), times, 0), 0);
  s3.put_object("a.md", "aaaa", before.st_mtim.tv_sec - 60);  // older than the note
  ASSERT_EQ(push_vault(vault).value(), 1u);
  EXPECT_EQ(s3.objects().at("a.md"), "AAAA");

  fs::remove(manifest_file);
  s3.put_object("b.md", "changed elsewhere");
  const std::size_t requests = s3.request_count();
  ASSERT_EQ(push_vault(vault).value(), 0u);  // the bucket's copy is newer: left for the pull
  EXPECT_GT(s3.request_count(), requests);   // headed, as no manifest vouches for it
  EXPECT_EQ(s3.objects().at("b.md"), "changed elsewhere");
}

TEST_F(NotesPush, LocalDeletionsDeleteTheirObjects) {
  write_local("a.md", "a");
  write_local("d/b.md", "b");
  ASSERT_EQ(push_vault(vault).value(), 2u);
  fs::remove(vault_dir() / "a.md");
  fs::remove_all(vault_dir() / "d");
  s3.remove_object("d/b.md");  // already gone there too: still counted as done
  ASSERT_EQ(push_vault(vault).value(), 0u);
  EXPECT_TRUE(s3.objects().empty());
  EXPECT_EQ(logs->count("notes: propagated local deletions to S3"), 1u);
  EXPECT_TRUE(manifest().entries.empty());
}

TEST_F(NotesPush, ANewerStoredCopyIsLeftForThePull) {
  write_local("a.md", "local");
  const time_t t = ::time(nullptr);
  set_mtime("a.md", t - 10);
  s3.put_object("a.md", "remote", t - 10);  // as new: not newer locally
  ASSERT_EQ(push_vault(vault).value(), 0u);
  EXPECT_EQ(s3.objects().at("a.md"), "remote");
  EXPECT_EQ(manifest().entries.count("a.md"), 0u);
  EXPECT_EQ(logs->count("notes: skip push - remote copy is newer"), 1u);
  set_mtime("a.md", t - 5);  // strictly newer now
  ASSERT_EQ(push_vault(vault).value(), 1u);
  EXPECT_EQ(s3.objects().at("a.md"), "local");
}

TEST_F(NotesPush, ABucketFailingInTheMiddleLosesNothing) {
  write_local("a.md", "a");
  write_local("b.md", "b");
  write_local("c.md", "c");
  ASSERT_EQ(push_vault(vault).value(), 3u);
  const SyncManifest synced = manifest();
  write_local("a.md", "a2");
  write_local("b.md", "b2");
  write_local("c.md", "c2");
  int puts = 0;
  s3.override_answer = [&](const object_store::testing::FakeRequest& r) -> std::optional<std::string> {
    if (r.method != "PUT" || ++puts != 2) return std::nullopt;
    return object_store::testing::FakeS3::error_answer(500, "Internal Server Error", "InternalError", "x");
  };
  auto broken = push_vault(vault);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().to_string().find("S3 put "), std::string::npos) << broken.error().to_string();
  EXPECT_EQ(manifest(), synced);  // the old manifest stays, so the next push decides again
  s3.override_answer = nullptr;
  // Make every local edit strictly newer than what the first, partial push stored.
  for (const char* n : {"a.md", "b.md", "c.md"}) set_mtime(n, ::time(nullptr) + 5);
  auto again = push_vault(vault);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(s3.objects(), (std::map<std::string, std::string>{{"a.md", "a2"}, {"b.md", "b2"}, {"c.md", "c2"}}));
  EXPECT_EQ(read_local("a.md"), "a2");
  EXPECT_EQ(read_local("b.md"), "b2");
}

TEST_F(NotesPush, LocalOverEncodedDuplicatesAreRemovedNotPushed) {
  write_local("Café.md", "real");
  write_local("Caf%C3%A9.md", "dup");
  write_local("A/n.md", "n");
  write_local("%2541/n.md", "dup");
  ASSERT_EQ(push_vault(vault).value(), 2u);
  EXPECT_EQ(s3.objects(), (std::map<std::string, std::string>{{"A/n.md", "n"}, {"Café.md", "real"}}));
  EXPECT_FALSE(fs::exists(vault_dir() / "Caf%C3%A9.md"));
  EXPECT_FALSE(fs::exists(vault_dir() / "%2541"));
}

TEST_F(NotesPush, NoBucketIsAClearError) {
  vault.bucket.reset();
  auto pushed = push_vault(vault);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().to_string(), "vault v1 has no S3 bucket");
}

}  // namespace
}  // namespace wendro::notes_sync::testing
