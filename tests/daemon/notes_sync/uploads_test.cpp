// The upload and deletion right after an edit: the edit wins, a folder takes its notes along
// (and only them), and a vault that does not sync here makes no request.

#include <gtest/gtest.h>

#include "daemon/config/daemon_config.hpp"
#include "daemon/notes_sync/manifest.hpp"
#include "daemon/notes_sync/uploads.hpp"
#include "daemon/notes_sync/vault_folder.hpp"
#include "tests/daemon/notes_sync/sync_fixture.hpp"

namespace wendro::notes_sync::testing {
namespace {

// Each test calls push_note or delete_note_objects and then checks the objects in s3, the requests
// counted there, the log or the sync manifest. shared() wraps the fixture's vault in a config at
// the moment of the call, so a change to vault must come before it. manifest() reads the manifest
// again from the vault folder, so the checks see what a call left on disk and not a copy in
// memory.
class NotesUploads : public SyncTest {
 protected:
  config::SharedConfig shared() {
    config::DaemonConfig c;
    c.vaults.push_back(vault);
    return config::SharedConfig(std::move(c));
  }
  SyncManifest manifest() { return load_sync_manifest(*platform::ScopedDir::open_root(vault_dir())); }
};

TEST_F(NotesUploads, AnEditIsUploadedEvenOverANewerStoredCopy) {
  // The stored copy is dated an hour (3600 s) ahead of now, so a choice by modification time would
  // keep "remote".
  s3.put_object("Práce/plan.md", "remote", ::time(nullptr) + 3600);
  write_local("Práce/plan.md", "edited");
  push_note(shared(), "v1", vault_dir() / "Práce" / "plan.md");
  EXPECT_EQ(s3.objects().at("Práce/plan.md"), "edited");
  // No HEAD means the upload does not look at the stored copy before it replaces it.
  EXPECT_EQ(requests_of("HEAD"), 0u);
  EXPECT_EQ(manifest().entries.at("Práce/plan.md"), content_hash("edited"));
}

TEST_F(NotesUploads, ADeletedFolderTakesEveryObjectBelowIt) {
  // The names sit on the edge of a prefix match: an object called exactly "d" goes with the
  // folder, while "dx.md" also starts with "d" and must stay.
  s3.put_object("d", "the key itself");
  s3.put_object("d/x.md", "x");
  s3.put_object("d/y/z.md", "z");
  s3.put_object("dx.md", "a sibling whose name extends the folder's");
  // d/y/z.md has no manifest entry on purpose: its object must go all the same, so the deletion
  // cannot work from the manifest alone.
  SyncManifest m{1, {{"d/x.md", "h1"}, {"dx.md", "h2"}}};
  save_sync_manifest(*platform::ScopedDir::open_root(vault_dir()), m);
  delete_note_objects(shared(), "v1", vault_dir() / "d");
  EXPECT_EQ(s3.objects(), (std::map<std::string, std::string>{{"dx.md", "a sibling whose name extends the folder's"}}));
  EXPECT_EQ(manifest().entries, (std::map<std::string, std::string>{{"dx.md", "h2"}}));
}

TEST_F(NotesUploads, VaultsThatDoNotSyncHereMakeNoRequest) {
  write_local("a.md", "a");
  auto quiet = [&](config::VaultSection v) {
    config::DaemonConfig c;
    c.vaults.push_back(std::move(v));
    config::SharedConfig s(std::move(c));
    push_note(s, "v1", vault_dir() / "a.md");
    delete_note_objects(s, "v1", vault_dir() / "a.md");
  };
  // Each case copies the working vault and changes one field, so that field alone explains the
  // silence.
  config::VaultSection disabled = vault;
  disabled.enabled = false;
  quiet(disabled);
  config::VaultSection no_bucket = vault;
  no_bucket.bucket = "";
  quiet(no_bucket);
  config::VaultSection elsewhere = vault;
  elsewhere.nodes = {"00000000-0000-4000-8000-000000000001"};
  quiet(elsewhere);
  push_note(shared(), "unknown", vault_dir() / "a.md");
  EXPECT_EQ(s3.request_count(), 0u);
  // Skipping such a vault is normal, so it must leave no log line either.
  EXPECT_EQ(logs->all(), "");
}

TEST_F(NotesUploads, APathOutsideTheVaultIsRefused) {
  push_note(shared(), "v1", outside() / "x.md");
  EXPECT_EQ(logs->count("notes: S3 push failed", log::Level::warn), 1u);
  EXPECT_NE(logs->all().find("is outside the vault"), std::string::npos) << logs->all();
  EXPECT_EQ(s3.request_count(), 0u);
}

}  // namespace
}  // namespace wendro::notes_sync::testing
