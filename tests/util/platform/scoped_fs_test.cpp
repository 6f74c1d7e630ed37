/*
 * Checks that a ScopedDir keeps file operations inside the tree below its root, whatever the path,
 * the links on the way or a folder being swapped meanwhile. SetUp builds a fresh root full of
 * links and, beside it, an outside folder holding a single file. The tests act through dir and
 * then inspect the result with ordinary file calls, which are not confined. Each test runs once
 * per resolver, and both have to give the same results and error codes.
 */
#include "util/platform/files/scoped_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "util/platform/files/private_files.hpp"

namespace wendro::platform {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using Resolver = ScopedDir::Resolver;

// Reads from the descriptor's current position to the end and leaves it open. A read error ends
// the loop just as the end of the file does, so the caller gets what came before it.
std::string read_fd(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// <tmp>/root holds the confined tree, <tmp>/outside what must never be reached.
class ScopedFs : public ::testing::TestWithParam<Resolver> {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "a/b");
    fs::create_directories(outside());
    std::ofstream(root() / "a/file.txt") << "A";
    std::ofstream(outside() / "secret") << "S";
    fs::create_symlink("a", root() / "in");                         // relative, inside
    // A relative target starts at the folder holding the link: from root/a, ".." is root, and
    // a/file.txt below it is the same file again.
    fs::create_symlink("../a/file.txt", root() / "a/up");           // climbs but stays inside
    fs::create_symlink("../outside", root() / "out");               // leads out
    // From root/a two steps up reach tmp, one above the root, so this link leaves the tree
    // although it sits deeper in it.
    fs::create_symlink("../../outside/secret", root() / "a/deep");  // leads out from deeper
    fs::create_symlink(outside() / "secret", root() / "abs_out");   // absolute, outside
    // Still refused in the table below: an absolute target starts at the real "/", which already
    // lies outside the root.
    fs::create_symlink(root() / "a/file.txt", root() / "abs_in");   // absolute, pointing inside
    fs::create_symlink("loop2", root() / "loop1");
    fs::create_symlink("loop1", root() / "loop2");
    dir = *ScopedDir::open_root(root(), GetParam());
  }
  fs::path root() const { return tmp / "root"; }
  fs::path outside() const { return tmp / "outside"; }
  size_t outside_entries() const {
    // Counts direct entries only; the default-built iterator marks the end.
    return static_cast<size_t>(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()));
  }

  TempDir tmp;
  // The tree does not exist before SetUp, so dir starts on "/" and is replaced there once root has
  // been built.
  ScopedDir dir = *ScopedDir::open_root("/", Resolver::walk);
};

TEST_P(ScopedFs, ReadingATableOfPathsNeverLeavesTheRoot) {
  struct Case {
    // A std::string and not a char pointer, since one row carries a NUL byte. Its length of 13 is
    // 10 for a/file.txt, 1 for the NUL and 2 for "/x"; without the length the text would end at
    // the NUL and name a readable file.
    std::string rel;
    Links links;
    int want;  // 0: reads "A"
  };
  std::string abs_root = root().string();
  // Links::no_last refuses a link only as the last part of the path, Links::none anywhere in it.
  // So in/file.txt, with its link in the middle, opens under no_last and gives ELOOP under none,
  // while a/up is itself the link and fails under both. Leaving the root gives EXDEV:
  // a/../../outside/secret goes down to a, back to the root, and fails at the second "..".
  // Backslashes are ordinary characters in a name, so those rows are just missing files.
  const Case cases[] = {
      {"a/file.txt", Links::inside, 0},
      {"./a//file.txt", Links::inside, 0},
      {"a/b/../file.txt", Links::inside, 0},
      {"in/file.txt", Links::inside, 0},
      {"in/file.txt", Links::no_last, 0},
      {"in/file.txt", Links::none, ELOOP},
      {"a/up", Links::inside, 0},
      {"a/up", Links::no_last, ELOOP},
      {"a/up", Links::none, ELOOP},
      {"../outside/secret", Links::inside, EXDEV},
      {"a/../../outside/secret", Links::inside, EXDEV},
      {"..", Links::inside, EXDEV},
      {"/etc/passwd", Links::inside, EXDEV},
      {abs_root + "/a/file.txt", Links::inside, EXDEV},
      {"out/secret", Links::inside, EXDEV},
      {"a/deep", Links::inside, EXDEV},
      {"abs_out", Links::inside, EXDEV},
      {"abs_in", Links::inside, EXDEV},
      {"loop1", Links::inside, ELOOP},
      {"a\\file.txt", Links::inside, ENOENT},
      {"C:\\a\\file.txt", Links::inside, ENOENT},
      {"a/file.txt/", Links::inside, ENOTDIR},
      {"a/file.txt/x", Links::inside, ENOTDIR},
      {std::string("a/file.txt\0/x", 13), Links::inside, EINVAL},
      {"missing", Links::inside, ENOENT},
  };
  for (const auto& c : cases) {
    auto fd = dir.open(c.rel, O_RDONLY, 0, c.links);
    if (c.want == 0) {
      ASSERT_TRUE(fd) << c.rel << ": " << fd.error().message();
      EXPECT_EQ(read_fd(fd->get()), "A") << c.rel;
    } else {
      // The streamed text is evaluated only when the assertion fails, which is when fd does hold a
      // descriptor to read.
      ASSERT_FALSE(fd) << c.rel << " opened " << read_fd(fd->get());
      EXPECT_EQ(fd.error().code, c.want) << c.rel << ": " << fd.error().message();
    }
  }
}

TEST_P(ScopedFs, EscapesAreReportedAsSuch) {
  auto fd = dir.open("out/secret", O_RDONLY);
  ASSERT_FALSE(fd);
  EXPECT_TRUE(fd.error().escapes());
  EXPECT_EQ(fd.error().to_error().to_string(), "opening out/secret: path leads outside the root");
}

TEST_P(ScopedFs, CreatingThroughALinkOutIsRefused) {
  struct Case {
    const char* rel;
    int flags;
  };
  // Followed, these would create, truncate or append to files in the outside folder.
  for (auto c : {Case{"out/new", O_WRONLY | O_CREAT}, Case{"abs_out", O_WRONLY | O_TRUNC},
                 Case{"out/secret", O_WRONLY | O_APPEND}, Case{"a/deep", O_WRONLY | O_CREAT | O_TRUNC}}) {
    EXPECT_FALSE(dir.open(c.rel, c.flags, 0600)) << c.rel;
  }
  EXPECT_FALSE(dir.mkdir("out/newdir"));
  EXPECT_FALSE(dir.make_dirs("out/x/y"));
  EXPECT_FALSE(dir.rename("a/file.txt", "out/moved"));
  EXPECT_FALSE(dir.link("a/file.txt", "out/linked"));
  EXPECT_FALSE(dir.symlink("x", "out/sym"));
  EXPECT_FALSE(dir.remove("out/secret"));
  EXPECT_FALSE(dir.remove_all("out/secret"));
  EXPECT_FALSE(dir.remove_all(".."));
  // The count shows an entry added or removed outside, the content a file truncated or appended
  // to; neither check covers the other.
  EXPECT_EQ(outside_entries(), 1u);
  EXPECT_EQ(*read_file(outside() / "secret"), "S");
}

TEST_P(ScopedFs, EntryOperationsActOnTheLinkNotItsTarget) {
  auto st = dir.stat("out", Links::no_last);
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISLNK(st->st_mode));
  EXPECT_FALSE(dir.stat("out"));  // followed, it leads out
  EXPECT_EQ(*dir.readlink("out"), "../outside");
  ASSERT_TRUE(dir.remove("abs_out"));
  ASSERT_TRUE(dir.rename("out", "renamed"));
  ASSERT_TRUE(dir.remove_all("renamed"));
  EXPECT_EQ(*read_file(outside() / "secret"), "S");
  // symlink_status looks at the entry itself. A plain exists would follow a leftover link and
  // answer for its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "renamed")));
}

TEST_P(ScopedFs, CreatesRenamesListsAndRemovesInside) {
  auto fd = dir.open("a/b/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(fd) << fd.error().message();
  ASSERT_EQ(::write(fd->get(), "N", 1), 1);
  EXPECT_EQ(dir.open("a/b/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600).error().code, EEXIST);

  ASSERT_TRUE(dir.make_dirs("x/y/z"));
  ASSERT_TRUE(dir.make_dirs("x/y/z"));  // existing folders are fine
  EXPECT_EQ(dir.make_dirs("a/file.txt/q").error().code, ENOTDIR);
  ASSERT_TRUE(dir.rename("a/b/new.txt", "x/y/z/moved.txt"));
  // The last argument forbids replacing: moved.txt is already there, so the rename fails with
  // EEXIST.
  EXPECT_EQ(dir.rename("a/file.txt", "x/y/z/moved.txt", false).error().code, EEXIST);
  ASSERT_TRUE(dir.link("x/y/z/moved.txt", "x/hard.txt"));
  EXPECT_EQ(dir.link("a/file.txt", "x/hard.txt").error().code, EEXIST);
  ASSERT_TRUE(dir.symlink("y/z", "x/zlink"));

  auto entries = dir.list("x");
  ASSERT_TRUE(entries);
  // The vectors are compared in order, so list has to return names sorted, and it reports zlink as
  // a link, not as the folder it leads to.
  EXPECT_EQ(*entries, (std::vector<DirEntry>{{"hard.txt", DirEntry::Type::file},
                                              {"y", DirEntry::Type::dir},
                                              {"zlink", DirEntry::Type::symlink}}));
  // zlink points to y/z, taken from x, and that folder holds just moved.txt.
  EXPECT_EQ(dir.list("x/zlink")->size(), 1u);  // a link inside is followed
  EXPECT_EQ(dir.list("")->size(), dir.list(".")->size());

  EXPECT_EQ(dir.remove("x").error().code, ENOTEMPTY);
  EXPECT_EQ(dir.remove("").error().code, EINVAL);
  // "a/.." comes back to the root, so like the empty path it names no entry to remove.
  EXPECT_EQ(dir.remove("a/..").error().code, EINVAL);
  ASSERT_TRUE(dir.remove_all("x"));
  EXPECT_EQ(dir.stat("x").error().code, ENOENT);

  auto sub = dir.open_subdir("in");
  ASSERT_TRUE(sub);
  // The path leads to a file inside the first root, yet sub is rooted at a, where ".." already
  // steps out.
  EXPECT_EQ(sub->open("../a/file.txt", O_RDONLY).error().code, EXDEV);  // the new root binds
  EXPECT_TRUE(sub->open("file.txt", O_RDONLY));
}

TEST_P(ScopedFs, RemoveAllDoesNotFollowLinksInsideTheTree) {
  fs::create_directories(root() / "tree/sub");
  std::ofstream(root() / "tree/sub/f") << "x";
  fs::create_symlink(outside(), root() / "tree/sub/to_outside");
  fs::create_symlink(root() / "a", root() / "tree/to_a");
  // The tree holds one link to the outside folder and one to root/a. Both links must go while the
  // contents of their targets stay.
  ASSERT_TRUE(dir.remove_all("tree"));
  EXPECT_EQ(outside_entries(), 1u);
  EXPECT_TRUE(fs::exists(root() / "a/file.txt"));
  EXPECT_FALSE(fs::exists(root() / "tree"));
}

// One thread keeps swapping a folder inside the root between a real folder and a link to the
// outside folder while another creates, renames into and removes files below it.
TEST_P(ScopedFs, SwappingAFolderForALinkNeverReachesOutside) {
  fs::create_directory(root() / "swap");
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    fs::path real = root() / "swap", parked = root() / "parked", link = root() / "swaplink";
    fs::create_symlink(outside(), link);
    // One round moves swap to parked, the link to swap, the link back to swaplink and parked back
    // to swap, so each round starts from the same names. The error_code overloads keep a failed
    // rename from throwing, which would end the process from this thread.
    for (int i = 0; i < 10000; ++i) {
      std::error_code ec;
      fs::rename(real, parked, ec);
      fs::rename(link, real, ec);  // "swap" is now a link leading out
      fs::rename(real, link, ec);
      fs::rename(parked, real, ec);
    }
    stop = true;
  });
  int made = 0;
  for (int i = 0; !stop; ++i) {
    std::string name = "swap/f" + std::to_string(i % 50);
    // Failures are expected, as swap may be a link or absent at that moment. The renames below
    // carry a/b in and out again so that a later round finds it, and swap/secret exists only in
    // the outside folder, so removing it would prove that the link was followed.
    if (auto fd = dir.open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600)) ++made;
    (void)dir.mkdir("swap/d");
    (void)dir.rename("a/b", "swap/b");
    (void)dir.rename("swap/b", "a/b");
    (void)dir.symlink("x", "swap/l");
    (void)dir.remove("swap/secret");
    (void)dir.remove_all("swap/d");
  }
  swapper.join();
  // At least one create must have hit the real folder, or the run would have shown nothing.
  EXPECT_GT(made, 0);
  EXPECT_EQ(outside_entries(), 1u);
  EXPECT_EQ(*read_file(outside() / "secret"), "S");
}

TEST_P(ScopedFs, ARootProcessGivesWhatItCreatesToTheFoldersOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  // chown takes plain numbers, so these ids need no entry in the user database.
  constexpr uid_t kUid = 54321;
  constexpr gid_t kGid = 54322;
  fs::create_directories(root() / "acct");
  ASSERT_EQ(::chown((root() / "acct").c_str(), kUid, kGid), 0);
  std::ofstream(root() / "acct/old.md") << "old";
  auto owner = [&](const char* rel) {
    struct stat st {};
    EXPECT_EQ(::lstat((root() / rel).c_str(), &st), 0) << rel;
    return std::pair(st.st_uid, st.st_gid);
  };
  // Without the switch a new file stays with root, even in a folder that belongs to someone else.
  ScopedDir plain = *ScopedDir::open_root(root(), GetParam());
  ASSERT_TRUE(plain.open("acct/as-root.md", O_WRONLY | O_CREAT, 0644));
  EXPECT_EQ(owner("acct/as-root.md").first, 0u);

  dir.give_new_entries_to_folder_owner();
  ASSERT_TRUE(dir.open("acct/new.md", O_WRONLY | O_CREAT | O_TRUNC, 0644));
  // y takes its owner from x, which was itself created a step earlier, so x must have changed
  // hands before y is made.
  ASSERT_TRUE(dir.make_dirs("acct/x/y"));
  // The sub folder's ScopedDir carries the setting over from dir; t.md below shows it.
  auto sub = dir.open_subdir("acct/x");
  ASSERT_TRUE(sub);
  ASSERT_TRUE(sub->open("t.md", O_WRONLY | O_CREAT | O_EXCL, 0600));
  for (const char* rel : {"acct/new.md", "acct/x", "acct/x/y", "acct/x/t.md"})
    EXPECT_EQ(owner(rel), std::pair(kUid, kGid)) << rel;
  // What stood before keeps its owner, and is opened as asked; an exclusive create still fails.
  auto old = dir.open("acct/old.md", O_RDWR | O_CREAT, 0644);
  ASSERT_TRUE(old);
  EXPECT_EQ(read_fd(old->get()), "old");
  EXPECT_EQ(owner("acct/old.md").first, 0u);
  EXPECT_EQ(dir.open("acct/old.md", O_WRONLY | O_CREAT | O_EXCL, 0644).error().code, EEXIST);
  // In a folder of root's, nothing changes hands.
  ASSERT_TRUE(dir.open("a/mine.md", O_WRONLY | O_CREAT, 0644));
  ASSERT_TRUE(dir.mkdir("a/d"));
  EXPECT_EQ(owner("a/mine.md").first, 0u);
  EXPECT_EQ(owner("a/d").first, 0u);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, ScopedFs, ::testing::Values(Resolver::automatic, Resolver::walk),
                         [](const auto& info) { return info.param == Resolver::walk ? "walk" : "openat2"; });

}  // namespace
}  // namespace wendro::platform
