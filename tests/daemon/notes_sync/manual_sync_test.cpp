// Sync now and the connection test: their replies for a vault not set up, a pull failing after
// a push, success, and a wrong secret.

#include <gtest/gtest.h>

#include "daemon/notes_sync/manual_sync.hpp"
#include "tests/daemon/notes_sync/sync_fixture.hpp"

namespace wendro::notes_sync::testing {
namespace {

// Manual sync and the connection test run against a fake S3 server, with notes in the fixture's
// vault folder. state() builds a sync state whose callback appends each reported vault id to
// changed, so a test can tell whether clients would be told. The callback holds a pointer to the
// fixture, so the state must not outlive it. Tests that look at the last sync time keep one state
// across their runs.
class NotesManualSync : public SyncTest {
 protected:
  NotesSyncState state() {
    NotesSyncState s;
    s.notes_changed = [this](std::string id) { changed.push_back(std::move(id)); };
    return s;
  }
  std::vector<std::string> changed;
};

TEST_F(NotesManualSync, AVaultNotSetUpForSyncIsRefusedButItsBucketCanBeTested) {
  // The bucket stays set, so only the enabled flag stands in the way: the sync is refused before
  // any request, while the connection test does not need the flag.
  vault.enabled = false;
  auto result = run_manual_sync(vault, NotesSyncDirection::Both, state());
  EXPECT_EQ(result.error, "S3 sync is not configured for vault Team - enable it and set a bucket in settings");
  EXPECT_EQ(s3.request_count(), 0u);
  auto test = test_vault_connection(vault);
  EXPECT_TRUE(test.ok);
  EXPECT_EQ(test.message, "Connected. Bucket has 0 object(s).");
  vault.bucket.reset();
  EXPECT_EQ(test_vault_connection(vault).message, "no S3 bucket set - add one in settings and save first");
}

TEST_F(NotesManualSync, APullFailingAfterThePushKeepsThePushCount) {
  write_local("a.md", "a");
  write_local("b.md", "b");
  write_local("c.md", "c");
  int lists = 0;
  s3.override_answer = [&](const object_store::testing::FakeRequest& r) -> std::optional<std::string> {
    // The conditions stop at the first true one, so lists counts only GET requests on "/b" and the
    // uploads of the push pass untouched. The first listing gets the 500; returning nullopt leaves
    // the answer to the fake server.
    if (r.method != "GET" || r.path != "/b" || ++lists > 1) return std::nullopt;
    return object_store::testing::FakeS3::error_answer(500, "Internal Server Error", "InternalError", "down");
  };
  NotesSyncState s = state();
  auto result = run_manual_sync(vault, NotesSyncDirection::Both, s);
  EXPECT_EQ(result.pushed, 3u);
  EXPECT_EQ(result.pulled, 0u);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->starts_with("pull failed: S3 list failed: S3 answered 500")) << *result.error;
  EXPECT_FALSE(s.last_sync->get("v1"));  // a failed sync is no sync
  // The lambda refers to the local counter, so it is taken off before the test ends.
  s3.override_answer = nullptr;

  s3.put_object("remote.md", "r");
  result = run_manual_sync(vault, NotesSyncDirection::Pull, s);
  EXPECT_EQ(result.error, std::nullopt);
  // The three pushed notes are in the bucket as well, but only remote.md is new to the vault and
  // counts.
  EXPECT_EQ(result.pulled, 1u);
  EXPECT_EQ(result.last_sync_unix, s.last_sync->get("v1"));
  // A single id here also shows that the failed sync before reported no change.
  EXPECT_EQ(changed, std::vector<std::string>{"v1"});
  result = run_manual_sync(vault, NotesSyncDirection::Push, s);
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(changed.size(), 1u);  // a push tells no client
}

TEST_F(NotesManualSync, AWrongSecretFailsTheTest) {
  vault.secret_key = "wrong";
  auto test = test_vault_connection(vault);
  EXPECT_FALSE(test.ok);
  EXPECT_TRUE(test.message.starts_with("S3 list failed")) << test.message;
  // The message is handed back to the caller, so the secret must not appear in it.
  EXPECT_EQ(test.message.find("wrong"), std::string::npos);
}

}  // namespace
}  // namespace wendro::notes_sync::testing
