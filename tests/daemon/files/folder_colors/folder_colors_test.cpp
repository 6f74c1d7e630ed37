// The vault's folder colours file: created on the first colour, entries cleared and forgotten
// with their sub-folders, unknown keys kept, and a file this node cannot read left untouched.

#include <gtest/gtest.h>

#include "daemon/files/folder_colors.hpp"
#include "tests/daemon/files/files_fixture.hpp"

namespace wendro::daemon::files::testing {
namespace {

// Checks how folder colours are stored in, and removed from, one JSON file at the root of a vault,
// with a new temporary directory as the vault of each test. A test seeds the file as raw text or
// through the calls themselves, then compares both the returned result and what is on disk. A
// change call answers true when it altered the file, false when there was nothing to alter, and an
// error when it refused. The error cases also compare the file's text, because a refusal must
// leave it as it was.
class FolderColors : public ::testing::Test {
 protected:
  fs::path vault() { return temp_.path(); }
  fs::path file() { return vault() / ".wendro-folders.json"; }
  wendro::platform::testing::TempDir temp_;
};

TEST_F(FolderColors, FirstColourCreatesTheFile) {
  ASSERT_EQ(set_folder_color(vault(), "docs", "blue"), true);
  EXPECT_EQ(read(file()), "{\n  \"version\": 1,\n  \"folders\": {\n    \"docs\": {\n      \"color\": \"blue\"\n    }\n  }\n}");
  EXPECT_EQ(set_folder_color(vault(), "docs", "blue"), false);  // unchanged: nothing written
}

TEST_F(FolderColors, UnknownColoursAreRefusedBeforeTheFileIsRead) {
  // This text would fail to parse, so getting the colour error instead shows that the colour is
  // checked first.
  write(file(), "not json");
  for (const char* color : {"Blue", "violet"}) {
    auto set = set_folder_color(vault(), "docs", color);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), std::string("unknown folder color: ") + color);
  }
  EXPECT_EQ(read(file()), "not json");
}

TEST_F(FolderColors, ClearingAndForgettingKeepWhatOthersWrote) {
  // The paths probe the prefix rule: "docs/a/b" lies below "docs" and goes with it, while "docs2"
  // only shares its first letters and "other/docs" only its last part, so both stay.
  write(file(), R"({"version":1,"synced":true,"folders":{"docs":{"color":"red"},"docs/a/b":{"color":"teal"},)"
                R"("docs2":{"color":"pink"},"other/docs":{"color":"gray"},"notes":{"color":"green","pinned":1}}})");
  ASSERT_EQ(set_folder_color(vault(), "notes", std::nullopt), true);
  ASSERT_EQ(forget_folder_colors(vault(), "docs"), true);
  EXPECT_EQ(forget_folder_colors(vault(), "docs"), false);
  auto loaded = load_folders_file(vault());
  ASSERT_TRUE(loaded) << loaded.error();
  std::vector<std::string> kept;
  for (const auto& [path, meta] : loaded->folders) kept.push_back(path);
  EXPECT_EQ(kept, (std::vector<std::string>{"docs2", "notes", "other/docs"}));
  // The entry outlives its colour because "pinned" is still in it.
  EXPECT_FALSE(loaded->folders["notes"].color);
  EXPECT_TRUE(loaded->folders["notes"].extra.contains("pinned"));
  EXPECT_TRUE(loaded->extra.contains("synced"));
  ASSERT_EQ(set_folder_color(vault(), "docs2", std::nullopt), true);  // an entry with only a colour goes
  EXPECT_FALSE(load_folders_file(vault())->folders.contains("docs2"));
}

TEST_F(FolderColors, FilesThisNodeCannotReadStopEveryChange) {
  // The errors are compared as prefixes, since the one for invalid content goes on after the
  // colon. The run of spaces is one byte over the 262144 limit.
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {R"({"version":2,"folders":{}})", ".wendro-folders.json has version 2, this node reads version 1"},
      {"[1]", ".wendro-folders.json is not valid; fix or remove it: "},
      {std::string(262'145, ' '), ".wendro-folders.json is larger than 262144 bytes"},
  };
  for (const auto& c : cases) {
    write(file(), c.content);
    auto loaded = load_folders_file(vault());
    ASSERT_FALSE(loaded);
    std::vector<std::string> errors = {loaded.error()};
    for (auto changed : {set_folder_color(vault(), "docs", "blue"), forget_folder_colors(vault(), "docs")}) {
      ASSERT_FALSE(changed);
      errors.push_back(changed.error());
    }
    for (const auto& error : errors) EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(read(file()), c.content);
  }
}

TEST_F(FolderColors, TheFileIsReadAndWrittenInsideTheVaultOnly) {
  wendro::platform::testing::TempDir outside;
  // The target holds valid content, so the load can fail only because the file is reached through
  // a link.
  write(outside.path() / "victim.json", R"({"version":1,"folders":{"x":{"color":"red"}}})");
  fs::create_symlink(outside.path() / "victim.json", file());
  auto loaded = load_folders_file(vault());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("cannot read .wendro-folders.json: ")) << loaded.error();
}

TEST_F(FolderColors, TooManyColoursWriteNothing) {
  FoldersFile big;
  // Each entry needs at least 25 bytes for its quoted name, key and colour, so 12,000 of them pass
  // 300,000 bytes in whatever layout.
  for (int i = 0; i < 12'000; ++i) big.folders["folder-" + std::to_string(i)].color = "purple";
  auto saved = save_folders_file(vault(), big);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("too many folder colors: ")) << saved.error();
  EXPECT_TRUE(saved.error().ends_with(" would exceed 262144 bytes"));
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace wendro::daemon::files::testing
