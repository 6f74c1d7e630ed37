/*
 * Checks the handling of files and folders meant for their owner alone: folders end up 0700 and
 * written files 0600, while links, foreign owners and wide modes are refused or replaced. Each
 * case works in its own temporary folder and judges the outcome from the file system, by mode,
 * content and number of entries. Checks that need something owned by another account run only as
 * root, which may give files away with chown. The last cases cover plain reading, with its size
 * cap and its refusal of anything but regular files.
 */
#include "util/platform/files/private_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace wendro::platform {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Uses lstat, so a link would show its own mode and not that of its target. The mask 07777 keeps
// the sticky and set-id bits, which the comparison with 01777 needs.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void write_plain(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Counts names directly in the folder, dot files and dangling links included, so a temporary file
// left behind by a write shows up as one too many.
size_t entries_in(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Restores the umask after a test that widens it.
struct UmaskGuard {
  // umask sets the new mask and returns the previous one in a single call. The mask belongs to the
  // whole process, so a guard left out would leak into later tests.
  explicit UmaskGuard(mode_t m) : old(::umask(m)) {}
  ~UmaskGuard() { ::umask(old); }
  mode_t old;
};

TEST(PrivateDir, CreatesNestedFoldersOwnerOnlyDespiteWideUmask) {
  TempDir tmp;
  UmaskGuard guard(0);
  ASSERT_TRUE(ensure_private_dir(tmp / "a/b/c"));
  // With a umask of 0 nothing is masked off, so 0700 has to come from the code under test, for the
  // parent folders as well as for the last one.
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);
  EXPECT_EQ(mode_of(tmp / "a/b/c"), 0700u);
  // A second call on an existing folder succeeds.
  EXPECT_TRUE(ensure_private_dir(tmp / "a/b/c"));
}

TEST(PrivateDir, TightensOwnFolderAndRefusesOthersAndLinks) {
  TempDir tmp;
  fs::create_directory(tmp / "wide");
  ::chmod((tmp / "wide").c_str(), 0755);
  ASSERT_TRUE(ensure_private_dir(tmp / "wide"));
  EXPECT_EQ(mode_of(tmp / "wide"), 0700u);

  // A shared folder (the machine's temporary folder) keeps its mode: a socket or file placed
  // straight in it must not take /tmp away from every other account.
  fs::create_directory(tmp / "shared");
  ::chmod((tmp / "shared").c_str(), 01777);
  auto shared = ensure_private_dir(tmp / "shared");
  ASSERT_FALSE(shared);
  EXPECT_NE(shared.error().to_string().find("is a shared folder (mode 1777)"), std::string::npos) << shared.error().to_string();
  EXPECT_EQ(mode_of(tmp / "shared"), 01777u);

  fs::create_directory(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // The target is an ordinary folder of our own, so it is the link itself that causes the refusal.
  auto r = ensure_private_dir(tmp / "link");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("link"), std::string::npos) << r.error().to_string();

  write_plain(tmp / "file", "x");
  EXPECT_FALSE(ensure_private_dir(tmp / "file"));

  if (::geteuid() == 0) {
    fs::create_directory(tmp / "foreign");
    ASSERT_EQ(::chown((tmp / "foreign").c_str(), 65534, 65534), 0);
    auto f = ensure_private_dir(tmp / "foreign");
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().to_string().find("owned by uid 65534"), std::string::npos);
  }
}

TEST(PrivateFile, WriteReplacesAtomicallyWithOwnerOnlyModeAndNoLeftovers) {
  TempDir tmp;
  UmaskGuard guard(0);
  auto p = tmp / "key";
  // The old text is longer and the old mode wider than what follows. Writing over the file in
  // place could leave a tail of the old text or keep 0644, and either would fail the checks below.
  write_plain(p, "old content that is longer");
  ::chmod(p.c_str(), 0644);
  ASSERT_TRUE(write_private_file(p, "new"));
  EXPECT_EQ(*read_file(p), "new");
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_TRUE(check_private_file(p));
  // Only the key itself is left, so whatever the write used on the way is gone.
  EXPECT_EQ(entries_in(tmp.path()), 1u);
}

TEST(PrivateFile, WriteReplacesALinkInsteadOfWritingThroughIt) {
  TempDir tmp;
  write_plain(tmp / "target", "untouched");
  fs::create_symlink(tmp / "target", tmp / "key");
  ASSERT_TRUE(write_private_file(tmp / "key", "secret"));
  // The name now holds a new regular file; following the link would have put the secret into a
  // file elsewhere, with that file's mode.
  EXPECT_EQ(*read_file(tmp / "target"), "untouched");
  EXPECT_FALSE(fs::is_symlink(tmp / "key"));
  EXPECT_EQ(*read_file(tmp / "key"), "secret");
}

TEST(PrivateFile, WriteIntoMissingFolderFails) {
  TempDir tmp;
  // Writing does not create the parent folder; a caller has to do that first, for example with
  // ensure_private_dir.
  EXPECT_FALSE(write_private_file(tmp / "missing/key", "x"));
}

TEST(PrivateFile, CreateOnceKeepsExistingEntries) {
  TempDir tmp;
  auto p = tmp / "id";
  auto first = create_private_file_once(p, "one");
  ASSERT_TRUE(first);
  // The result has two layers: the outer one says whether the call worked, the inner one whether
  // this call created the file. Finding the file already there is thus a success that holds false.
  EXPECT_TRUE(*first);
  auto second = create_private_file_once(p, "two");
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(*read_file(p), "one");
  EXPECT_EQ(mode_of(p), 0600u);

  // A dangling link counts as existing: nothing is created at its target.
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  auto third = create_private_file_once(tmp / "dangling", "three");
  ASSERT_TRUE(third);
  EXPECT_FALSE(*third);
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
  // The two entries are "id" and the dangling link itself.
  EXPECT_EQ(entries_in(tmp.path()), 2u);
}

TEST(PrivateFile, CreateOnceHasExactlyOneWinnerUnderRace) {
  TempDir tmp;
  std::atomic<int> winners = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Each thread writes 1000 copies of its own letter, 'a' to 'h', so the content tells which
      // one wrote it and whether two were mixed.
      auto r = create_private_file_once(tmp / "once", std::string(1000, static_cast<char>('a' + i)));
      // A loser gets a success holding false; a failed call is not counted either, so the total is
      // the number of calls that claim to have created the file.
      if (r && *r) ++winners;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners, 1);
  auto text = *read_file(tmp / "once");
  // Comparing with 1000 copies of the first letter fails for a short file as well as for a mixed
  // one, whichever thread won.
  EXPECT_EQ(text, std::string(1000, text[0]));
  EXPECT_EQ(entries_in(tmp.path()), 1u);
}

TEST(PrivateFile, CheckRefusesWideModesLinksFoldersAndForeignOwners) {
  TempDir tmp;
  write_plain(tmp / "ok", "x");
  ::chmod((tmp / "ok").c_str(), 0600);
  EXPECT_TRUE(check_private_file(tmp / "ok"));

  struct Case {
    const char* name;
    mode_t mode;
  };
  // Each mode adds a single bit to the accepted 0600: 0040 for group read, 0004 for read by
  // others, 0020 for group write. One such bit is enough for a refusal.
  for (Case c : {Case{"group-read", 0640}, Case{"world-read", 0604}, Case{"group-write", 0620}}) {
    write_plain(tmp / c.name, "x");
    ::chmod((tmp / c.name).c_str(), c.mode);
    EXPECT_FALSE(check_private_file(tmp / c.name)) << c.name;
  }
  // The link leads to the file that has just passed, so the refusal is due to the link alone.
  fs::create_symlink(tmp / "ok", tmp / "link");
  EXPECT_FALSE(check_private_file(tmp / "link"));
  fs::create_directory(tmp / "dir");
  EXPECT_FALSE(check_private_file(tmp / "dir"));
  EXPECT_FALSE(check_private_file(tmp / "missing"));
  if (::geteuid() == 0) {
    // This comes last because it changes the file that the link check relied on. The mode is still
    // 0600, so only the owner can be the reason.
    ASSERT_EQ(::chown((tmp / "ok").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(check_private_file(tmp / "ok"));
  }
}

TEST(ReadFile, ReadsLargeAndEmptyFilesAndReportsMissing) {
  TempDir tmp;
  std::string big(200000, 'z');
  write_plain(tmp / "big", big);
  write_plain(tmp / "empty", "");
  EXPECT_EQ(*read_file(tmp / "big"), big);
  // An empty file is a success with empty text, which callers can tell apart from the error for a
  // missing one.
  EXPECT_EQ(*read_file(tmp / "empty"), "");
  auto r = read_file(tmp / "missing");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("No such file"), std::string::npos);
}

// What stands in place of a file is read only when it is a regular file of bounded size: a FIFO
// once hung the daemon before it took its lock, and a link to /dev/zero exhausted its memory.
TEST(ReadFile, RefusesWhatIsNotARegularFileAndFilesPastTheCap) {
  TempDir tmp;
  // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", tmp / "zero");
  fs::create_directory(tmp / "folder");
  write_plain(tmp / "ten", "0123456789");
  struct Case {
    const char* name;
    // The cap is inclusive: the ten bytes of "ten" are read with a cap of 10 and refused with 9.
    std::size_t cap;
    const char* error;  // empty: read
  } cases[] = {
      {"fifo", kMaxReadBytes, "not a regular file"},
      {"zero", kMaxReadBytes, "not a regular file"},
      {"folder", kMaxReadBytes, "not a regular file"},
      {"ten", 9, "the file is larger than 9 bytes"},
      {"ten", 10, ""},
  };
  for (const auto& c : cases) {
    auto r = read_file(tmp / c.name, c.cap);
    if (!*c.error) {
      EXPECT_TRUE(r) << c.name;
      // A successful read has no error to compare, so the row ends here.
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    // The message names the path as it was asked for, so the link "zero" is reported under its own
    // name and not as /dev/zero.
    EXPECT_EQ(r.error().to_string(), "reading " + (tmp / c.name).string() + ": " + c.error);
  }
}

}  // namespace
}  // namespace wendro::platform
