// The sync manifest: its file form, what reads as corrupt, the legacy name, and a folder in
// its place.

#include <gtest/gtest.h>

#include "daemon/notes_sync/manifest.hpp"
#include "tests/daemon/notes_sync/sync_fixture.hpp"

namespace wendro::notes_sync::testing {
namespace {

// The sync manifest is saved, damaged, renamed and blocked by a folder, all inside the fixture's
// vault folder. Tests place the file with write_local or save_sync_manifest and load it again
// through a folder handle that dir() opens anew for each call, so the vault folder must already
// exist. Different failures give the same empty manifest, which is why the log messages are
// counted as well.
class NotesManifest : public SyncTest {
 protected:
  platform::ScopedDir dir() { return std::move(*platform::ScopedDir::open_root(vault_dir())); }
};

TEST_F(NotesManifest, WrittenAsTwoMembersAndReadBack) {
  SyncManifest m;
  EXPECT_EQ(manifest_text(m), "{\n  \"version\": 0,\n  \"entries\": {}\n}");
  m.version = 1;
  m.entries["Práce/plan.md"] = std::string(64, 'a');
  m.entries["a.md"] = std::string(64, 'b');
  save_sync_manifest(dir(), m);
  // The text is compared whole, so the two-space indent, the member order and the unescaped "á"
  // are all part of the file form.
  EXPECT_EQ(read_local(".wendro-sync.json"), "{\n  \"version\": 1,\n  \"entries\": {\n    \"Práce/plan.md\": \"" +
                                                 std::string(64, 'a') + "\",\n    \"a.md\": \"" + std::string(64, 'b') +
                                                 "\"\n  }\n}");
  EXPECT_EQ(load_sync_manifest(dir()), m);
}

TEST_F(NotesManifest, UnreadableFilesReadAsEmpty) {
  // In turn: an empty file, a missing version, missing entries, "entries" given twice, a hash that
  // is no string, and an array at the top.
  const std::string corrupt[] = {
      "",
      R"({"entries": {}})",
      R"({"version": 1})",
      R"({"version": 1, "entries": {}, "entries": {}})",
      R"({"version": 1, "entries": {"a.md": 5}})",
      R"([1, 2])",
  };
  for (const std::string& text : corrupt) {
    write_local(".wendro-sync.json", text);
    EXPECT_EQ(load_sync_manifest(dir()), SyncManifest{}) << text;
  }
  // The log adds up over the loop, so the count equals the number of texts only if each one warned
  // once.
  EXPECT_EQ(logs->count("notes: sync manifest is corrupt; next push re-uploads everything", log::Level::warn), std::size(corrupt));
  write_local(".wendro-sync.json", R"({"version": 7, "entries": {"a.md": "h"}, "other": true})");
  EXPECT_EQ(load_sync_manifest(dir()), (SyncManifest{7, {{"a.md", "h"}}}));  // extra members ignored
}

TEST_F(NotesManifest, LegacyNameIsTakenOnceAndAFolderIsNoManifest) {
  write_local(".zaph-sync.json", R"({"version": 1, "entries": {"old.md": "h"}})");
  EXPECT_EQ(load_sync_manifest(dir()).entries.count("old.md"), 1u);
  EXPECT_FALSE(fs::exists(vault_dir() / ".zaph-sync.json"));
  EXPECT_EQ(logs->count("notes: renamed the legacy sync manifest"), 1u);
  // This legacy file has no entries, so finding "old.md" in the next load proves that the file
  // under the current name was read.
  write_local(".zaph-sync.json", R"({"version": 1, "entries": {}})");
  EXPECT_EQ(load_sync_manifest(dir()).entries.count("old.md"), 1u);  // both present: the legacy one is left alone
  EXPECT_TRUE(fs::exists(vault_dir() / ".zaph-sync.json"));

  // Both files go first: the folder needs the name free, and a remaining legacy file could be
  // taken in its place.
  fs::remove(vault_dir() / ".wendro-sync.json");
  fs::remove(vault_dir() / ".zaph-sync.json");
  fs::create_directory(vault_dir() / ".wendro-sync.json");
  EXPECT_EQ(load_sync_manifest(dir()), SyncManifest{});
  EXPECT_EQ(logs->count("notes: cannot read sync manifest; next push re-uploads everything"), 1u);
  // The folder blocks the write too. The failure shows only in the log, and the caller carries on.
  save_sync_manifest(dir(), SyncManifest{1, {}});
  EXPECT_EQ(logs->count("notes: failed to write sync manifest"), 1u);
}

}  // namespace
}  // namespace wendro::notes_sync::testing
