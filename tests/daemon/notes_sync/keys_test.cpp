// Object keys read back into note paths, the keys sync passes over, and the two tests made on
// the vault's folder: staying inside it, and being an over-encoded duplicate of a note.

#include <gtest/gtest.h>

#include "daemon/notes_sync/keys.hpp"
#include "tests/daemon/notes_sync/sync_fixture.hpp"

namespace wendro::notes_sync::testing {
namespace {

TEST(NotesKeys, KeysReadBackIntoNotePaths) {
  struct Case {
    std::string key;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"Café.md", "Café.md"},
      {"Caf%C3%A9.md", "Café.md"},          // legacy encoded: decoded once
      {"Caf%25C3%25A9.md", "Caf%C3%A9.md"},  // over-encoded: still encoded after one pass
      {"Práce/plan.md", "Práce/plan.md"},
      {"50%off.md", "50%off.md"},  // no two hex digits after "%"
      {"a%2", "a%2"},
      {"a b+c.md", "a b+c.md"},
      {"a/%2F/b.md", std::nullopt},   // a decoded "/"
      {"%2E%2E/x.md", std::nullopt},  // ".."
      {"../x.md", std::nullopt},
      {"./x.md", std::nullopt},
      {"docs/%5Cnote.md", std::nullopt},  // "\"
      {"%E9.md", std::nullopt},           // not UTF-8 on its own
      {"a%00b.md", std::nullopt},         // NUL would cut the name short in every system call
      {"a%0Ab.md", std::nullopt},         // and no other control character either
      {"a//b.md", std::nullopt},
      {"/x.md", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(key_to_note_path(c.key), c.path) << c.key;
}

TEST(NotesKeys, KeysThatAreNotNotes) {
  EXPECT_FALSE(is_note_key(""));
  EXPECT_FALSE(is_note_key("folder/"));
  EXPECT_FALSE(is_note_key(".wendro-backup/snapshot-1/x"));
  EXPECT_FALSE(is_note_key(".wendro-backups/x"));
  EXPECT_TRUE(is_note_key(".wendro-backu"));
  EXPECT_TRUE(is_note_key("a.md"));
}

class NotesVaultKeys : public SyncTest {
 protected:
  platform::ScopedDir dir() { return std::move(*platform::ScopedDir::open_root(vault_dir())); }
};

TEST_F(NotesVaultKeys, OverEncodedDuplicatesNeedTheirDecodedTwin) {
  auto vault = dir();
  EXPECT_EQ(over_encoded_canonical(vault, "Caf%C3%A9.md"), std::nullopt);  // no Café.md yet
  write_local("Café.md", "x");
  EXPECT_EQ(over_encoded_canonical(vault, "Caf%C3%A9.md"), "Café.md");
  EXPECT_EQ(over_encoded_canonical(vault, "Caf%25C3%25A9.md"), "Café.md");
  EXPECT_EQ(over_encoded_canonical(vault, "Café.md"), std::nullopt);
  write_local("%41", "x");
  EXPECT_EQ(over_encoded_canonical(vault, "%2541"), std::nullopt);  // decodes to A, which is absent
  write_local("A", "x");
  EXPECT_EQ(over_encoded_canonical(vault, "%2541"), "A");
  // A name that decodes to ".." or a separator is an ordinary name, never a duplicate.
  write_local("%2E%2E", "keep me");
  EXPECT_EQ(over_encoded_canonical(vault, "%2E%2E"), std::nullopt);
}

TEST_F(NotesVaultKeys, PathsThroughALinkOutOfTheVaultDoNotStayInside) {
  auto vault = dir();
  fs::create_directory_symlink(outside(), vault_dir() / "out");
  fs::create_directories(vault_dir() / "in");
  fs::create_directory_symlink("in", vault_dir() / "inner");
  EXPECT_TRUE(note_path_stays_inside(vault, "new/deeper/x.md"));  // nothing exists: nothing leads out
  EXPECT_TRUE(note_path_stays_inside(vault, "in/x.md"));
  EXPECT_TRUE(note_path_stays_inside(vault, "inner/x.md"));  // a link that stays inside
  EXPECT_FALSE(note_path_stays_inside(vault, "out/x.md"));
  EXPECT_FALSE(note_path_stays_inside(vault, "out/a/b.md"));
}

}  // namespace
}  // namespace wendro::notes_sync::testing
