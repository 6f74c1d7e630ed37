// The file operations on a vault's contents, on a real folder with a link that leads out of
// it: path normalisation and confinement, the size and encoding limits, the conflict check of
// a write, exclusive creation, chunks, delete, rename, copy and folder creation, and the
// linked-notes check of agent messages.

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/notes/vault/files.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "protocol/server_message/files/notes.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::notes {
namespace {

namespace fs = std::filesystem;
namespace sm = server_message;

// Runs the vault file operations on a real temporary folder. The fixture makes a vault with one
// note, a folder outside it and two links from the vault to that outside, then opens the vault to
// get the VaultRoot the operations take. An operation returns an outcome with a reply, which holds
// a success, conflict or error record, and lists of changed and removed paths. The tests look at
// the reply and then at the disk, because an error reply alone does not show that nothing was
// written.
class VaultFiles : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "vault" / "notes");
    fs::create_directories(temp_ / "outside");
    // Four bytes long; the chunk test counts on that size.
    put("notes/a.md", "# A\n");
    std::ofstream(temp_ / "outside" / "secret.md") << "secret";
    fs::create_directory_symlink(temp_ / "outside", temp_ / "vault" / "away");
    fs::create_symlink(temp_ / "outside" / "secret.md", temp_ / "vault" / "leak.md");
    auto opened = open_vault_root(temp_ / "vault");
    // A fatal failure in SetUp keeps the test body from running, so vault_ is filled whenever a
    // test calls vault().
    ASSERT_TRUE(opened) << opened.error().to_string();
    vault_.emplace(std::move(*opened));
  }
  // Writes with the standard library and not through the operations under test, so a test's
  // starting state does not depend on them. Missing parent folders are made.
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((temp_ / "vault" / rel).parent_path());
    std::ofstream(temp_ / "vault" / rel, std::ios::binary) << text;
  }
  // A file that cannot be opened gives an empty string, the same as an empty file, so absence has
  // to be checked with fs::exists.
  std::string text_of(const std::string& rel) {
    std::ifstream in(temp_ / "vault" / rel, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Note operations fail with NoteError and chunk reads with FsChunkError; both are read here.
  // Another kind of reply gives "", which is why the tests print this text when an expected
  // success record is missing.
  static std::string error_of(const VaultFileOutcome& o) {
    if (const auto* e = o.reply.get<sm::NoteError>()) return e->message;
    if (const auto* e = o.reply.get<sm::FsChunkError>()) return e->message;
    return "";
  }
  const VaultRoot& vault() { return *vault_; }

  platform::testing::TempDir temp_;
  // Optional because the root exists only once SetUp has made the folder and opened it.
  std::optional<VaultRoot> vault_;
};

TEST_F(VaultFiles, PathsAreNormalisedAndConfined) {
  struct Case {
    std::string text;
    std::optional<std::string> normal;  // none: "path escapes vault root"
  };
  // Backslashes count as separators, and empty and "." parts are dropped. A ".." part is refused
  // even where the result would stay inside, as in "notes/../a.md". One letter before a colon
  // reads as a drive, so "a:b.md" is refused while "note:1.md" is an ordinary name.
  for (const Case& c : std::vector<Case>{{"notes/a.md", "notes/a.md"},
                                         {"/notes//./a.md/", "notes/a.md"},
                                         {"\\notes\\a.md", "notes/a.md"},
                                         {"", ""},
                                         {"/", ""},
                                         {".", ""},
                                         {"notes/../a.md", std::nullopt},
                                         {"..", std::nullopt},
                                         {"C:/x.md", std::nullopt},
                                         {"a:b.md", std::nullopt},
                                         {"note:1.md", "note:1.md"}}) {
    auto got = normalize_vault_path(c.text);
    if (c.normal) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.normal) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().to_string(), "path escapes vault root") << c.text;
    }
  }
  // Links that lead outside the vault cannot be read, written or created through.
  for (std::string_view path : {"leak.md", "away/secret.md"}) {
    auto read = read_note(vault(), path);
    // rfind with position 0 is a starts-with test; the rest of the message is not fixed here.
    EXPECT_EQ(error_of(read).rfind("path escapes vault root (", 0), 0u) << path << ": " << error_of(read);
  }
  // The target does not exist yet, so confinement has to be judged by its parent "away", which is
  // the link leading outside.
  auto written = write_note(vault(), "away/new.md", "x", std::nullopt);
  EXPECT_EQ(error_of(written).rfind("path escapes vault root (", 0), 0u) << error_of(written);
  EXPECT_FALSE(fs::exists(temp_ / "outside" / "new.md"));
  EXPECT_EQ(error_of(read_note(vault(), "missing.md")).rfind("path not found: ", 0), 0u);
}

TEST_F(VaultFiles, ReadingKeepsTheLimitsAndTheEncoding) {
  // The limit is inclusive: 1048576 bytes are read, and one byte more is refused.
  put("big.md", std::string(kNoteTextLimit, 'x'));
  put("bigger.md", std::string(kNoteTextLimit + 1, 'x'));
  // The byte C3 opens a two-byte UTF-8 sequence that never gets its second byte. The file is four
  // bytes long: three letters and the stray byte.
  put("bad.md", "caf\xC3");
  auto full = read_note(vault(), "big.md");
  ASSERT_TRUE(full.reply.get<sm::NoteContent>()) << error_of(full);
  EXPECT_EQ(full.reply.get<sm::NoteContent>()->content.size(), kNoteTextLimit);
  EXPECT_EQ(error_of(read_note(vault(), "bigger.md")), "bigger.md is too large (1048577 bytes; max 1048576)");
  EXPECT_EQ(error_of(read_note(vault(), "bad.md")), "note is not valid UTF-8");
  // The binary read does not check the encoding, so the file refused as text comes back with its
  // four bytes.
  auto binary = read_note_binary(vault(), "bad.md", nullptr);
  ASSERT_TRUE(binary.reply.get<sm::NoteBinary>()) << error_of(binary);
  EXPECT_EQ(binary.reply.get<sm::NoteBinary>()->data.bytes.size(), 4u);
  EXPECT_EQ(binary.reply.get<sm::NoteBinary>()->mime, "application/octet-stream");
  // A folder inside the vault and the vault root are both refused, the root with a message of its
  // own.
  EXPECT_EQ(error_of(read_note(vault(), "notes")).rfind("cannot read note: ", 0), 0u);
  EXPECT_EQ(error_of(read_note(vault(), "")), "cannot read note: the vault root is not a note");

  // Asking for 100 bytes of a four-byte file gives the four bytes with eof set, not an error.
  auto chunk = read_note_chunk(vault(), "notes/a.md", 0, 100, "c1");
  ASSERT_TRUE(chunk.reply.get<sm::FsChunk>()) << error_of(chunk);
  EXPECT_TRUE(chunk.reply.get<sm::FsChunk>()->eof);
  EXPECT_EQ(chunk.reply.get<sm::FsChunk>()->data.bytes.size(), 4u);
  // Offset 50 lies past the end of the four bytes. The answer is an empty chunk with eof, so a
  // reader that asks once too often still ends normally.
  auto past = read_note_chunk(vault(), "notes/a.md", 50, 10, "c2");
  ASSERT_TRUE(past.reply.get<sm::FsChunk>());
  EXPECT_TRUE(past.reply.get<sm::FsChunk>()->data.bytes.empty());
  EXPECT_TRUE(past.reply.get<sm::FsChunk>()->eof);
  EXPECT_EQ(error_of(read_note_chunk(vault(), "leak.md", 0, 10, "c3")).rfind("path escapes vault root (", 0), 0u);
}

TEST_F(VaultFiles, AWriteChecksTheHashItWasBasedOn) {
  auto read = read_note(vault(), "notes/a.md");
  const std::string base = read.reply.get<sm::NoteContent>()->sha256;
  // A SHA-256 is 32 bytes, written as 64 hex digits.
  ASSERT_EQ(base.size(), 64u);

  auto saved = write_note(vault(), "notes/a.md", "# A2\n", base);
  ASSERT_TRUE(saved.reply.get<sm::NoteSaved>()) << error_of(saved);
  EXPECT_EQ(text_of("notes/a.md"), "# A2\n");
  // Changed paths are full paths below the opened root, not the relative text of the request.
  EXPECT_EQ(saved.changed, std::vector<fs::path>{vault().root / "notes/a.md"});
  // The same base again is stale now: the current hash comes back and nothing is written.
  auto stale = write_note(vault(), "notes/a.md", "# A3\n", base);
  ASSERT_TRUE(stale.reply.get<sm::NoteWriteConflict>()) << error_of(stale);
  // The conflict carries the hash that the first save returned, which is the base the next write
  // has to name.
  EXPECT_EQ(stale.reply.get<sm::NoteWriteConflict>()->current_sha256, saved.reply.get<sm::NoteSaved>()->sha256);
  EXPECT_EQ(text_of("notes/a.md"), "# A2\n");
  // A base for a note that does not exist: a conflict with an empty hash, nothing written.
  auto gone = write_note(vault(), "deep/new.md", "x", base);
  ASSERT_TRUE(gone.reply.get<sm::NoteWriteConflict>());
  EXPECT_EQ(gone.reply.get<sm::NoteWriteConflict>()->current_sha256, "");
  // The disk is checked too, since a conflict must not leave the note behind.
  EXPECT_FALSE(fs::exists(temp_ / "vault" / "deep" / "new.md"));
  // Without a base the note and its folders are made.
  auto made = write_note(vault(), "deep/er/new.md", "x", std::nullopt);
  ASSERT_TRUE(made.reply.get<sm::NoteSaved>()) << error_of(made);
  EXPECT_EQ(text_of("deep/er/new.md"), "x");
  // Writing has the same limit as reading, so a note that was accepted is not too large to read
  // back.
  EXPECT_EQ(error_of(write_note(vault(), "big.md", std::string(kNoteTextLimit + 1, 'x'), std::nullopt)),
            "content too large (1048577 bytes; max 1048576)");
  // "/" normalises to the empty path, which stands for the root.
  EXPECT_EQ(error_of(write_note(vault(), "/", "x", std::nullopt)), "cannot target the vault root itself");
}

TEST_F(VaultFiles, CreatingIsExclusiveAndAnUploadCopiesItsStagedFile) {
  auto created = create_note(vault(), "notes/b.md", "r1");
  ASSERT_TRUE(created.reply.get<sm::NoteActionResult>()) << error_of(created);
  EXPECT_EQ(created.reply.get<sm::NoteActionResult>()->path, "notes/b.md");
  // Creation does not replace: the second request for the same path fails even though the first
  // came from the same caller.
  EXPECT_EQ(error_of(create_note(vault(), "notes/b.md", "r2")), "a note already exists at that path");
  std::ofstream(temp_ / "staged.bin", std::ios::binary) << "payload";
  auto uploaded = create_vault_file(vault(), "files/up.bin", "r3", temp_ / "staged.bin", "file");
  ASSERT_TRUE(uploaded.reply.get<sm::NoteActionResult>()) << error_of(uploaded);
  EXPECT_EQ(text_of("files/up.bin"), "payload");
  // The text says "file" where create_note says "note" for the same collision.
  EXPECT_EQ(error_of(create_vault_file(vault(), "files/up.bin", "r4", temp_ / "staged.bin", "file")),
            "a file already exists at that path");
  // A staged file that cannot be read leaves no half-made file behind.
  auto failed = create_vault_file(vault(), "files/none.bin", "r5", temp_ / "missing.bin", "file");
  EXPECT_EQ(error_of(failed).rfind("failed to create file: ", 0), 0u) << error_of(failed);
  // A leftover here would make a second attempt at the same path fail as already existing.
  EXPECT_FALSE(fs::exists(temp_ / "vault" / "files" / "none.bin"));

  // Both levels are missing, so the parent "new" has to be made as well.
  EXPECT_TRUE(create_folder(vault(), "new/folder", "f1").reply.get<sm::NoteActionResult>());
  EXPECT_TRUE(fs::is_directory(temp_ / "vault" / "new" / "folder"));
  EXPECT_EQ(error_of(create_folder(vault(), "new/folder", "f2")), "a file or folder already exists at that path");
}

TEST_F(VaultFiles, DeleteRenameAndCopy) {
  put("tree/x.md", "x");
  // A hidden file one level down shows that a copy takes dot names and subfolders along.
  put("tree/sub/.hidden", "h");
  // The root, however spelled, is refused by each.
  for (std::string_view root : {"", "/", "."}) {
    // The three spellings normalise to the same empty path, so one rule has to catch them in each
    // operation.
    EXPECT_EQ(error_of(delete_note(vault(), root, "d")), "cannot delete the vault root");
    EXPECT_EQ(error_of(rename_note(vault(), root, "z", "m")), "cannot rename the vault root");
    EXPECT_EQ(error_of(copy_note(vault(), root, "z", "c")), "cannot copy the vault root");
  }
  // The destination lies inside the source, so a copy that went ahead would meet its own output
  // while walking the tree.
  EXPECT_EQ(error_of(copy_note(vault(), "tree", "tree/sub/copy", "c")), "cannot copy a folder into itself");
  // "notes" is an existing folder; the source is neither merged into it nor placed below it.
  EXPECT_EQ(error_of(copy_note(vault(), "tree", "notes", "c")), "destination already exists");
  auto copied = copy_note(vault(), "tree", "copy", "c");
  ASSERT_TRUE(copied.reply.get<sm::NoteActionResult>()) << error_of(copied);
  EXPECT_EQ(text_of("copy/sub/.hidden"), "h");
  EXPECT_EQ(copied.changed.size(), 2u);

  // A rename does not overwrite: notes/a.md exists, so the request is refused and tree/x.md stays
  // for the next one.
  EXPECT_EQ(error_of(rename_note(vault(), "tree/x.md", "notes/a.md", "m")), "destination already exists");
  // The folder "moved" does not exist yet and is made by the rename.
  auto renamed = rename_note(vault(), "tree/x.md", "moved/y.md", "m");
  ASSERT_TRUE(renamed.reply.get<sm::NoteActionResult>()) << error_of(renamed);
  EXPECT_EQ(renamed.reply.get<sm::NoteActionResult>()->path, "moved/y.md");
  EXPECT_EQ(text_of("moved/y.md"), "x");
  // The old path is reported as removed, so a listener learns of both halves of the move.
  EXPECT_EQ(renamed.removed, std::vector<fs::path>{vault().root / "tree/x.md"});

  auto deleted = delete_note(vault(), "copy", "d");
  ASSERT_TRUE(deleted.reply.get<sm::NoteActionResult>()) << error_of(deleted);
  // Deleting a folder takes its contents with it, the hidden file included.
  EXPECT_FALSE(fs::exists(temp_ / "vault" / "copy"));
  // A link is removed itself, never what it points at.
  ASSERT_TRUE(delete_note(vault(), "away", "d").reply.get<sm::NoteError>());  // resolves outside: refused
  // The refused delete must also leave the file behind the link in place.
  EXPECT_TRUE(fs::exists(temp_ / "outside" / "secret.md"));
}

TEST_F(VaultFiles, LinkedNotesAreFilesListedOnce) {
  // Both texts normalise to notes/a.md. Duplicates are dropped after normalisation, so one entry
  // remains, in its normal form.
  auto linked = check_linked_notes(vault(), {"notes/a.md", "/notes/./a.md"});
  ASSERT_TRUE(linked) << linked.error().to_string();
  EXPECT_EQ(*linked, std::vector<std::string>{"notes/a.md"});
  // One entry that is not a file fails the whole list, although the first entry is good.
  auto folder = check_linked_notes(vault(), {"notes/a.md", "notes"});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().to_string(), "linked note is not a file: notes");
  EXPECT_FALSE(check_linked_notes(vault(), {"leak.md"}));
  auto root = vault_root_path(temp_ / "vault");
  ASSERT_TRUE(root);
  // Compared in canonical form, because the temporary folder may itself be reached through a link.
  EXPECT_EQ(*root, fs::canonical(temp_ / "vault"));
}

}  // namespace
}  // namespace wendro::notes
