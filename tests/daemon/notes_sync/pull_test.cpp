// The pull against a fake bucket: downloads by time and content, keys passed over, remote
// deletions, legacy keys repaired, and a bucket failing in the middle.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon/notes_sync/manifest.hpp"
#include "daemon/notes_sync/pull.hpp"
#include "daemon/notes_sync/push.hpp"
#include "daemon/notes_sync/vault_folder.hpp"
#include "tests/daemon/notes_sync/sync_fixture.hpp"
#include "util/uuid.hpp"

namespace wendro::notes_sync::testing {
namespace {

// Checks what pull_vault leaves in the files, the manifest, the bucket and the log. The number a
// pull returns counts notes removed as well as notes written, so zero means the pass changed no
// note.
class NotesPull : public SyncTest {
 protected:
  SyncManifest manifest() { return load_sync_manifest(*platform::ScopedDir::open_root(vault_dir())); }
};

TEST_F(NotesPull, DownloadsNotesIntoTheirFoldersAndPassesOverOtherKeys) {
  s3.put_object("Práce/plan.md", "plan");
  s3.put_object("a.md", "a");
  s3.put_object(".wendro-backup/snapshot-20260101T000000Z.json", "{}");
  s3.put_object("folder/", "");
  auto pulled = pull_vault(vault);
  ASSERT_TRUE(pulled) << pulled.error().to_string();
  EXPECT_EQ(*pulled, 2u);
  EXPECT_EQ(read_local("Práce/plan.md"), "plan");
  EXPECT_EQ(read_local("a.md"), "a");
  EXPECT_FALSE(fs::exists(vault_dir() / ".wendro-backup"));
  EXPECT_EQ(manifest().entries, (std::map<std::string, std::string>{{"a.md", content_hash("a")}, {"Práce/plan.md", content_hash("plan")}}));
  EXPECT_EQ(manifest().version, 1u);
}

TEST_F(NotesPull, LastWriterWinsByTimeAndEqualBytesAreNotWritten) {
  // One second serves as the object's stamp and as the base for the local times. At t the two tie
  // and the local note stays; at t - 1 the object is newer and replaces it.
  const time_t t = ::time(nullptr) - 1000;
  s3.put_object("a.md", "remote", t);
  write_local("a.md", "local");
  set_mtime("a.md", t);  // as new as the object: kept
  ASSERT_EQ(pull_vault(vault).value(), 0u);
  EXPECT_EQ(read_local("a.md"), "local");
  set_mtime("a.md", t - 1);  // older: replaced
  ASSERT_EQ(pull_vault(vault).value(), 1u);
  EXPECT_EQ(read_local("a.md"), "remote");
  // The pull above wrote the note afresh, so its time is set back again; otherwise the time alone
  // could explain the zero.
  set_mtime("a.md", t - 1);  // older but the same bytes: nothing written
  ASSERT_EQ(pull_vault(vault).value(), 0u);
}

// Nothing from the bucket is written outside the vault, whatever its keys say.
TEST_F(NotesPull, UnsafeKeysWriteNothingOutsideTheVault) {
  fs::create_directory_symlink(outside(), vault_dir() / "out");
  std::ofstream(outside() / "target.md") << "outside";
  fs::create_symlink(outside() / "target.md", vault_dir() / "l.md");
  s3.put_object("../x.md", "escape");
  s3.put_object("a%00b.md", "nul");
  // %2F decodes to a slash, so read as a path this key is a/../../x.md, which ends beside the
  // vault, in the same place as ../x.md.
  s3.put_object("a%2F..%2F..%2Fx.md", "slash");
  s3.put_object("out/x.md", "through a folder link");
  s3.put_object("l.md", "through a file link");
  s3.put_object("ok.md", "ok");
  auto pulled = pull_vault(vault);
  ASSERT_TRUE(pulled) << pulled.error().to_string();
  EXPECT_EQ(*pulled, 1u);
  EXPECT_EQ(read_local("ok.md"), "ok");
  std::vector<std::string> outside_files;
  for (const auto& e : fs::recursive_directory_iterator(outside())) outside_files.push_back(e.path().filename().string());
  EXPECT_EQ(outside_files, std::vector<std::string>{"target.md"});
  EXPECT_EQ(slurp(outside() / "target.md"), "outside");
  EXPECT_FALSE(fs::exists(tmp / "x.md"));
  // A file named a would mean the name was cut at the NUL of a%00b.md; a folder named a, that the
  // decoded slashes were followed.
  EXPECT_FALSE(fs::exists(vault_dir() / "a"));
  // Five of the six keys are refused with one warning each, 3 + 1 + 1, which leaves only ok.md to
  // be counted and recorded.
  EXPECT_EQ(logs->count("notes: skipping S3 key with an undecodable or unsafe segment", log::Level::warn), 3u) << logs->all();
  EXPECT_EQ(logs->count("notes: skipping S3 key that escapes the vault", log::Level::warn), 1u) << logs->all();
  EXPECT_EQ(logs->count("notes: skipping S3 key whose local copy is not a plain note", log::Level::warn), 1u) << logs->all();
  EXPECT_EQ(manifest().entries.size(), 1u);
}

TEST_F(NotesPull, RemoteDeletionsRemoveOnlyNotesUnchangedSinceTheSync) {
  s3.put_object("keep/gone.md", "g");
  s3.put_object("edited.md", "e");
  ASSERT_EQ(pull_vault(vault).value(), 2u);
  s3.remove_object("keep/gone.md");
  s3.remove_object("edited.md");
  write_local("edited.md", "changed here");
  // Removing gone.md is the one change counted. The bytes of edited.md no longer match the hash
  // recorded by the first pull, so its missing object does not delete it.
  ASSERT_EQ(pull_vault(vault).value(), 1u);
  EXPECT_FALSE(fs::exists(vault_dir() / "keep"));  // its emptied folder goes with it
  EXPECT_EQ(read_local("edited.md"), "changed here");
  EXPECT_EQ(logs->count("notes: applied remote deletion"), 2u);  // the note, then the count
  EXPECT_EQ(manifest().entries.count("edited.md"), 1u);
  // The edited note goes back to the bucket with the next push.
  ASSERT_TRUE(push_vault(vault));
  EXPECT_EQ(s3.objects().at("edited.md"), "changed here");
}

TEST_F(NotesPull, LegacyKeysMoveToTheirNamesAndOverEncodedDuplicatesGo) {
  // %C3%A9 is the UTF-8 form of é, so decoding the key once gives the real name, which both the
  // local note and the object then take.
  s3.put_object("Caf%C3%A9.md", "legacy");
  ASSERT_TRUE(pull_vault(vault));
  EXPECT_EQ(read_local("Café.md"), "legacy");
  EXPECT_EQ(s3.objects(), (std::map<std::string, std::string>{{"Café.md", "legacy"}}));
  EXPECT_EQ(logs->count("notes: migrated legacy encoded key to real name"), 1u);

  // %25 is an encoded percent sign, so decoding once gives Caf%C3%A9.md, a name that is still
  // encoded. Such an object is deleted, and no note appears under the half-decoded name.
  s3.put_object("Caf%25C3%25A9.md", "junk");
  ASSERT_TRUE(pull_vault(vault));
  EXPECT_EQ(s3.objects(), (std::map<std::string, std::string>{{"Café.md", "legacy"}}));
  EXPECT_EQ(logs->count("notes: self-healed over-encoded duplicate"), 1u);
  EXPECT_FALSE(fs::exists(vault_dir() / "Caf%C3%A9.md"));

  // A legacy key whose real-named object is as new is a dropped duplicate.
  const time_t t = ::time(nullptr) - 100;
  // Both keys stand for x y.md and share one time; the tie goes to the real name.
  s3.put_object("x%20y.md", "old", t);
  s3.put_object("x y.md", "new", t);
  ASSERT_TRUE(pull_vault(vault));
  EXPECT_EQ(s3.objects().count("x%20y.md"), 0u);
  EXPECT_EQ(read_local("x y.md"), "new");
  EXPECT_EQ(logs->count("notes: dropped legacy encoded duplicate"), 1u);
}

// A bucket that fails in the middle (an error answer, a connection cut): no note is lost or
// overwritten, the manifest stays as it was, and the next pull completes.
TEST_F(NotesPull, ABucketFailingInTheMiddleLosesNothing) {
  struct Case {
    const char* name;
    std::string answer;
  };
  // The second answer promises 1000 bytes but carries only the 7 of "partial", so a client that
  // trusted the 200 alone would store a truncated note.
  const Case cases[] = {
      {"500", object_store::testing::FakeS3::error_answer(500, "Internal Server Error", "InternalError", "x")},
      {"cut", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nLast-Modified: Thu, 01 Jan 2026 00:00:00 GMT\r\n\r\npartial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the vault also clears the manifest saved by the previous case's second pull, which
    // would break the check below that none exists.
    fs::remove_all(vault_dir());
    fs::create_directories(vault_dir());
    write_local("mine.md", "local only");
    s3.put_object("a.md", "a");
    s3.put_object("b.md", "b");
    s3.put_object("c.md", "c");
    bool failed_once = false;
    // Only the first GET of b.md fails; nullopt leaves other requests to the fake bucket. The
    // lambda refers to this round's c and failed_once, so it is cleared before the round ends.
    s3.override_answer = [&](const object_store::testing::FakeRequest& r) -> std::optional<std::string> {
      if (r.method != "GET" || !r.path.ends_with("/b.md") || failed_once) return std::nullopt;
      failed_once = true;
      return c.answer;
    };
    auto broken = pull_vault(vault);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().to_string().find("S3 get b.md"), std::string::npos) << broken.error().to_string();
    EXPECT_EQ(read_local("a.md"), "a");
    EXPECT_FALSE(fs::exists(vault_dir() / "b.md"));
    EXPECT_FALSE(fs::exists(vault_dir() / ".wendro-sync.json"));
    auto again = pull_vault(vault);
    ASSERT_TRUE(again) << again.error().to_string();
    // b.md and c.md count, while a.md already has its object's bytes. mine.md was never synced, so
    // its absence from the bucket is no remote deletion.
    EXPECT_EQ(*again, 2u);
    EXPECT_EQ(read_local("b.md"), "b");
    EXPECT_EQ(read_local("c.md"), "c");
    EXPECT_EQ(read_local("mine.md"), "local only");
    s3.override_answer = nullptr;
  }
}

// A root daemon pulling into an account's vault: the notes, their folders and the manifest
// belong to the account.
TEST_F(NotesPull, ARootDaemonsPulledNotesBelongToTheVaultsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  constexpr uid_t kUid = 54321;
  ASSERT_EQ(::chown(vault_dir().c_str(), kUid, kUid), 0);
  s3.put_object("Práce/plan.md", "p");
  ASSERT_EQ(pull_vault(vault).value(), 1u);
  // Only the vault's root was given away above, so the folder, the note and the manifest must each
  // take their owner from it.
  for (const char* rel : {"Práce", "Práce/plan.md", ".wendro-sync.json"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((vault_dir() / rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_uid, kUid) << rel;
  }
}

TEST_F(NotesPull, StaleTemporaryFilesAreSwept) {
  // The sweep asks for both the name's form, with .wendro- and a UUID before .tmp, and enough age.
  // The fresh file has the form but could belong to a write still going on; the last two are old
  // but lack the form.
  const std::string stale = ".plan.md.wendro-" + Uuid::v4().to_string() + ".tmp";
  const std::string fresh = ".note.md.wendro-" + Uuid::v4().to_string() + ".tmp";
  write_local("sub/" + stale, "x");
  write_local(fresh, "x");
  write_local("x.tmp", "x");
  write_local("a.notauuid.tmp", "x");
  set_mtime("sub/" + stale, ::time(nullptr) - 660);
  set_mtime("x.tmp", ::time(nullptr) - 660);
  set_mtime("a.notauuid.tmp", ::time(nullptr) - 660);
  ASSERT_TRUE(pull_vault(vault));
  EXPECT_FALSE(fs::exists(vault_dir() / "sub" / stale));
  EXPECT_TRUE(fs::exists(vault_dir() / fresh));
  EXPECT_TRUE(fs::exists(vault_dir() / "x.tmp"));
  EXPECT_TRUE(fs::exists(vault_dir() / "a.notauuid.tmp"));
}

}  // namespace
}  // namespace wendro::notes_sync::testing
