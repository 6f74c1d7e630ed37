/*
 * Runs the managed-scope calls on real folders in a temporary directory and compares their
 * results, their error texts and what is left on disk. Most tests start from the Scope fixture,
 * whose links lead both within the root and out of it, so reading the outside file back tells a
 * refusal from a write that landed in the wrong place. Path-level calls take the root and a full
 * destination, while handle-level calls take an opened root folder and a relative name. Most error
 * texts are compared whole, so rewording one in the library means changing it here too.
 */
#include "util/managed_scope/managed_scope.hpp"
#include "util/managed_scope/replace_if_unchanged.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/util/platform/temp_dir.hpp"

namespace wendro::scope {
namespace {
namespace fs = std::filesystem;
using platform::testing::TempDir;

// A file that cannot be opened reads as an empty string, so a match with nonempty text also proves
// that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// Parents are made first because ofstream creates no folders. The stream is a temporary, so it is
// flushed and closed before the function returns.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}
// Directory iteration has no fixed order, hence the sort. Links are listed by their own names and
// subfolders are not entered.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A scope `root` with a sibling folder `outside` holding a file, and links in both directions.
struct Scope {
  // Must stay the first member: root and outside are initialised from it, in declaration order.
  TempDir tmp;
  fs::path root = tmp / "root";
  fs::path outside = tmp / "outside";
  Scope() {
    put(root / "in.txt", "inside");
    put(outside / "out.txt", "outside");
    fs::create_symlink(outside / "out.txt", root / "link-out");
    // The target is relative to the link's own folder, so it resolves to root/in.txt.
    // PlainPathHelpers expects exactly this text back.
    fs::create_symlink("in.txt", root / "link-in");
    fs::create_directory_symlink(outside, root / "dir-out");
  }
};

TEST(ManagedScope, ResolutionRefusesWhatLeavesTheRoot) {
  Scope s;
  // Success returns a canonical path, while error texts quote the path as given. The two differ
  // when the temporary directory is itself reached through a link, so each expectation is built
  // from the matching form.
  fs::path canon = fs::canonical(s.root);
  struct Case {
    fs::path destination;
    std::string want;  // the resolved path, or the error text
    bool ok;
  };
  // A destination whose file and folders are missing still resolves. A link as the last part gets
  // the long text naming link and target, while dir-out in the middle of a path gets the short
  // one.
  const Case cases[] = {
      {s.root / "in.txt", (canon / "in.txt").string(), true},
      {s.root / "new/deeper/file.md", (canon / "new/deeper/file.md").string(), true},
      {s.root / "link-in", (canon / "in.txt").string(), true},
      {s.root / ".." / "outside.txt", "write destination resolves outside the managed scope", false},
      {s.root / "dir-out" / "x.txt", "write destination resolves outside the managed scope", false},
      {s.root / "link-out",
       (s.root / "link-out").string() + " is a symbolic link to " + (s.outside / "out.txt").string() +
           ", and Wendro does not write through this link (its target resolves outside the managed scope); replace "
           "the link with a regular file, or set Agent Docs sync to Manual on this node",
       false},
  };
  for (const auto& c : cases) {
    auto r = resolve_in_managed_scope(s.root, c.destination);
    if (c.ok) {
      // The streamed message is evaluated only when the assertion fails, which is just when r
      // holds an error to read.
      ASSERT_TRUE(r) << c.destination << ": " << r.error();
      EXPECT_EQ(r->string(), c.want);
    } else {
      ASSERT_FALSE(r) << c.destination;
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

TEST(ManagedScope, AMissingRootFailsEveryScopeOperation) {
  TempDir tmp;
  fs::path root = tmp / "missing";
  // One text for path-level and handle-level calls alike: the root is resolved before anything is
  // said about the destination.
  const std::string want = "cannot safely resolve managed scope root: No such file or directory";
  EXPECT_EQ(resolve_in_managed_scope(root, root / "a").error(), want);
  EXPECT_EQ(open_managed_scope_root(root, root / "a").error(), want);
  EXPECT_EQ(open_scope_root_dir(root).error(), want);
  EXPECT_EQ(write_in_managed_scope(root, root / "a", "x").error(), want);
  EXPECT_EQ(read_in_managed_scope(root, root / "a", 10).error(), want);
  EXPECT_EQ(overwrite_in_scope(root, root / "a", "x").error(), want);
  EXPECT_EQ(delete_in_managed_scope(root, root / "a", root).error(), want);
  // The writing calls create missing folders below a root, but must not create the root itself.
  EXPECT_FALSE(fs::exists(root));
}

TEST(ManagedScope, ScopedWriteCreatesFoldersAndLeavesNoTemporaryFile) {
  Scope s;
  ASSERT_TRUE(write_in_managed_scope(s.root, s.root / "a/b/c.txt", "hello"));
  EXPECT_EQ(slurp(s.root / "a/b/c.txt"), "hello");
  ASSERT_TRUE(write_in_managed_scope(s.root, s.root / "a/b/c.txt", "again"));
  EXPECT_EQ(slurp(s.root / "a/b/c.txt"), "again");
  // A leftover temporary file would show as a second name here, after one write that created the
  // file and one that replaced it.
  EXPECT_EQ(names_in(s.root / "a/b"), std::vector<std::string>{"c.txt"});
  // A link inside the scope is written through to its target.
  ASSERT_TRUE(write_in_managed_scope(s.root, s.root / "link-in", "through"));
  EXPECT_EQ(slurp(s.root / "in.txt"), "through");
  // Renaming a new file onto the link's own name would have turned the link into a regular file
  // and left in.txt as it was.
  EXPECT_TRUE(fs::is_symlink(s.root / "link-in"));
  // Refused writes leave the outside alone.
  EXPECT_FALSE(write_in_managed_scope(s.root, s.root / "link-out", "x"));
  // This names the same outside file as link-out, but through a folder link, so the single read
  // below covers both refusals.
  EXPECT_FALSE(write_in_managed_scope(s.root, s.root / "dir-out/out.txt", "x"));
  EXPECT_EQ(slurp(s.outside / "out.txt"), "outside");
}

TEST(ManagedScope, AReplacedFileKeepsItsMode) {
  Scope s;
  ::chmod((s.root / "in.txt").c_str(), 0600);
  ASSERT_TRUE(write_in_managed_scope(s.root, s.root / "in.txt", "secret"));
  // Mode 0600 is narrower than the usual 0644 of a new file, so a replacement made with default
  // permissions would show. The mask keeps only the nine permission bits.
  EXPECT_EQ(fs::status(s.root / "in.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ManagedScope, AFailedAtomicWriteRemovesItsTemporaryFile) {
  Scope s;
  // The destination is an existing folder, which a file cannot replace. The inner folder serves
  // the permission case below.
  fs::create_directories(s.root / "folder/inner");
  auto r = write_in_managed_scope(s.root, s.root / "folder", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write " + (s.root / "folder").string() + ": Is a directory");
  // Exactly the fixture's four entries plus the folder: a temporary file left beside the
  // destination would be a sixth name.
  EXPECT_EQ(names_in(s.root), (std::vector<std::string>{"dir-out", "folder", "in.txt", "link-in", "link-out"}));
  // Root ignores permission bits, so the case is skipped for it. Mode 0500 allows listing and
  // entering the folder but not creating a file in it.
  if (::geteuid() != 0) {
    ::chmod((s.root / "folder/inner").c_str(), 0500);
    auto denied = write_in_managed_scope(s.root, s.root / "folder/inner/f.txt", "x");
    ::chmod((s.root / "folder/inner").c_str(), 0700);
    // Asserted only once the mode is back at 0700, since a failing ASSERT returns from the test at
    // once and would leave the folder unwritable.
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "cannot write " + (s.root / "folder/inner/f.txt").string() + ": Permission denied");
  }
}

TEST(ManagedScope, HandleLevelRefusals) {
  Scope s;
  auto dir = open_scope_root_dir(s.root);
  ASSERT_TRUE(dir);
  // The first three are refused for their spelling alone, even a/../b, which would stay inside the
  // root. The last is spelled plainly, but dir-out is a link that leaves the root.
  const std::pair<std::string_view, std::string> folders[] = {
      {"a/../b", "a/../b is not a plain relative path"},
      {"./a", "./a is not a plain relative path"},
      {"/abs", "/abs is not a plain relative path"},
      {"dir-out/x", "a path led outside of the filesystem"},
  };
  for (const auto& [folder, want] : folders) {
    auto r = create_dirs_in_scope(*dir, folder);
    ASSERT_FALSE(r) << folder;
    EXPECT_EQ(r.error().text, want);
  }
  EXPECT_TRUE(create_dirs_in_scope(*dir, "a/b"));
  EXPECT_TRUE(create_dirs_in_scope(*dir, "a/b/c"));  // a and a/b exist already
  EXPECT_TRUE(fs::is_directory(s.root / "a/b/c"));
  // A path ending in .. can only mean a folder, so there is no name to write to.
  EXPECT_EQ(atomic_write_in_dir(*dir, "a/..", "x").error().text, "a/.. has no file name");
  EXPECT_EQ(atomic_write_in_dir(*dir, "dir-out/out.txt", "x").error().text, "a path led outside of the filesystem");
  // The folder a exists because of the create_dirs_in_scope calls above.
  EXPECT_EQ(open_file_in_dir(*dir, "a").error().text, "a is not a regular file");
  EXPECT_EQ(open_file_in_dir(*dir, "link-out").error().text, "a path led outside of the filesystem");
  ::mkfifo((s.root / "fifo").c_str(), 0600);
  // A plain read-only open of a FIFO waits for a writer. Getting an error here also shows that the
  // open does not hang.
  EXPECT_EQ(open_file_in_dir(*dir, "fifo").error().text, "fifo is not a regular file");
  // A missing file is a success without a value, which lets callers tell absence from a refusal.
  auto missing = open_file_in_dir(*dir, "nothing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST(ManagedScope, ScopedReadReturnsAtMostOneByteOverTheLimit) {
  Scope s;
  put(s.root / "four", "1234");
  put(s.root / "five", "12345");
  // With a limit of 4, the five-byte file comes back as five bytes. A result longer than the limit
  // is how a caller learns that the file is too large, without a cut being mistaken for the whole
  // content.
  const std::pair<const char*, std::string> cases[] = {{"four", "1234"}, {"five", "12345"}};
  for (const auto& [name, want] : cases) {
    auto r = read_in_managed_scope(s.root, s.root / name, 4);
    ASSERT_TRUE(r && *r) << name;
    EXPECT_EQ((*r)->bytes, want);
    EXPECT_EQ((*r)->meta.st_size, static_cast<off_t>(want.size()));
  }
  auto missing = read_in_managed_scope(s.root, s.root / "none", 4);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  fs::create_directory(s.root / "d");
  // The path-level call puts the full path before the handle-level text, which knows only the
  // relative name d.
  EXPECT_EQ(read_in_managed_scope(s.root, s.root / "d", 4).error(), (s.root / "d").string() + ": d is not a regular file");
}

TEST(ManagedScope, OverwriteKeepsTheFileAndNeverEmptiesAFolder) {
  Scope s;
  ::link((s.root / "in.txt").c_str(), (s.root / "hard").c_str());
  // The hard link made above is a second name for the same file. Writing in place shows through
  // it, whereas renaming a new file over in.txt would leave it reading "inside".
  ASSERT_TRUE(overwrite_in_scope(s.root, s.root / "in.txt", "new"));
  EXPECT_EQ(slurp(s.root / "hard"), "new");  // the same file, not a replacement
  ASSERT_TRUE(overwrite_in_scope(s.root, s.root / "x/y/z.md", "made"));
  EXPECT_EQ(slurp(s.root / "x/y/z.md"), "made");

  fs::create_directories(s.root / "folder");
  put(s.root / "folder/kept", "k");
  auto r = overwrite_in_scope(s.root, s.root / "folder", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write destination is outside the managed scope or cannot be opened safely: Is a directory");
  EXPECT_EQ(slurp(s.root / "folder/kept"), "k");

  // The relative path is taken from the root as given, so another spelling is refused.
  fs::path spelled = s.tmp / "ROOT";
  EXPECT_EQ(overwrite_in_scope(s.root, spelled / "in.txt", "x").error(),
            "write destination resolves outside the managed scope");
  // Both paths lead to the same folder, but root/. is not a leading part of root/in.txt as
  // spelled. The text differs from the one above because another check refuses it.
  EXPECT_EQ(overwrite_in_scope(s.root / ".", s.root / "in.txt", "x").error(),
            "write destination is outside the managed scope");
}

TEST(ManagedScope, OverwriteNamesALinkThatLeadsOut) {
  Scope s;
  // The link's target is outside but missing, so resolution passes and the handle layer refuses.
  fs::create_directory_symlink(s.tmp / "gone", s.root / "away");
  auto r = overwrite_in_scope(s.root, s.root / "away/f.md", "x");
  ASSERT_FALSE(r);
  // The error names the link away, the part that leads out, and not f.md below it. The reason in
  // parentheses is the handle layer's text, where the resolution test has its own.
  EXPECT_EQ(r.error(), (s.root / "away").string() + " is a symbolic link to " + (s.tmp / "gone").string() +
                           ", and Wendro does not write through this link (a path led outside of the filesystem); "
                           "replace the link with a regular file, or set Agent Docs sync to Manual on this node");
  EXPECT_FALSE(fs::exists(s.tmp / "gone"));
}

TEST(ManagedScope, DeletePrunesEmptyFoldersUpToTheStopFolder) {
  struct Case {
    const char* stop;  // relative to the tmp folder
    std::vector<std::string> left;  // what stays in the root
  };
  // The stop folder itself is kept. The folder elsewhere is not on the way up from the file, so
  // there the root is the limit.
  const Case cases[] = {
      {"root/a", {"a"}},  // a/b goes, a stays
      {"elsewhere", {}},  // everything up to the root goes, never the root
      {"root", {}},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh tree because the deletion uses it up.
    TempDir tmp;
    fs::path root = tmp / "root";
    put(root / "a/b/c.txt", "x");
    ASSERT_TRUE(delete_in_managed_scope(root, root / "a/b/c.txt", tmp / c.stop)) << c.stop;
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(names_in(root), c.left) << c.stop;
    if (!c.left.empty()) {
      EXPECT_TRUE(fs::is_empty(root / "a"));
    }
  }
  TempDir tmp;
  fs::path root = tmp / "root";
  put(root / "a/keep.txt", "k");
  put(root / "a/gone.txt", "g");
  // Pruning ends at the first folder that still holds something, here a with keep.txt, although
  // the stop folder is higher up.
  ASSERT_TRUE(delete_in_managed_scope(root, root / "a/gone.txt", root));
  EXPECT_EQ(names_in(root / "a"), std::vector<std::string>{"keep.txt"});
  // Deleting a missing file is an error here, unlike remove_in_managed_scope, which counts it as
  // done.
  EXPECT_EQ(delete_in_managed_scope(root, root / "a/gone.txt", root).error(), "No such file or directory");
  EXPECT_EQ(delete_in_managed_scope(root, root / "a", root).error(), "Is a directory");
  // The name root2 begins with the text root, so comparing paths as plain strings would wrongly
  // take it for a path inside.
  EXPECT_EQ(delete_in_managed_scope(root, tmp / "root2/x", root).error(),
            "write destination resolves outside the managed scope");
}

TEST(ManagedScope, RemoveTakesOnlyTheEntryAndCountsAMissingFileAsRemoved) {
  Scope s;
  put(s.root / "a/only.txt", "x");
  ASSERT_TRUE(remove_in_managed_scope(s.root, s.root / "a/only.txt"));
  EXPECT_TRUE(fs::is_directory(s.root / "a"));  // nothing above the file goes
  EXPECT_TRUE(remove_in_managed_scope(s.root, s.root / "a/only.txt"));
  // Even a missing parent folder counts as already removed.
  EXPECT_TRUE(remove_in_managed_scope(s.root, s.root / "missing/x"));
  // A link inside is removed itself, its target kept.
  ASSERT_TRUE(remove_in_managed_scope(s.root, s.root / "link-in"));
  EXPECT_FALSE(fs::is_symlink(s.root / "link-in"));
  EXPECT_EQ(slurp(s.root / "in.txt"), "inside");
  EXPECT_EQ(remove_in_managed_scope(s.root, s.root / "a").error(),
            fmt::format("remove {}: Is a directory", (s.root / "a").string()));
  EXPECT_EQ(remove_in_managed_scope(s.root, s.root / "dir-out/out.txt").error(),
            "write destination resolves outside the managed scope");
  EXPECT_EQ(slurp(s.outside / "out.txt"), "outside");
}

TEST(ManagedScope, AConditionalWriteReplacesOnlyWhatWasRead) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> on_disk;   // none: no file
    // No value means the caller found no file, so the write may only create one.
    std::optional<std::string_view> expected;  // what the caller read
    ReplaceOutcome outcome;
  };
  const Case cases[] = {
      {"still as read", "old", "old", ReplaceOutcome::Replaced},
      {"edited since", "edited", "old", ReplaceOutcome::Changed},
      {"absent as read", std::nullopt, std::nullopt, ReplaceOutcome::Replaced},
      {"created since", "someone's", std::nullopt, ReplaceOutcome::Changed},
      {"removed since", std::nullopt, "old", ReplaceOutcome::Changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp / "tool" / "settings.json";
    fs::create_directories(file.parent_path());
    if (c.on_disk) put(file, *c.on_disk);
    auto done = replace_if_unchanged_in_managed_scope(tmp.path(), file, c.expected, "new");
    // Finding the file changed is a normal outcome, not an error.
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, c.outcome);
    if (c.outcome == ReplaceOutcome::Replaced)
      EXPECT_EQ(slurp(file), "new");
    else if (c.on_disk)
      EXPECT_EQ(slurp(file), *c.on_disk);
    else
      EXPECT_FALSE(fs::exists(file));
    // One entry if the file was there before or has just been written, otherwise none. "removed
    // since" has no file and writes none, so it expects 0.
    EXPECT_EQ(names_in(file.parent_path()).size(), c.on_disk || c.outcome == ReplaceOutcome::Replaced ? 1u : 0u)
        << "no temporary file is left";
  }
}

TEST(ManagedScope, AConditionalRemovalTakesOnlyWhatWasRead) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> on_disk;  // none: no file
    ReplaceOutcome outcome;
  };
  // For a removal, Replaced means the file was taken away. A file already gone counts as Changed,
  // since it no longer matches what was read.
  const Case cases[] = {
      {"still as read", "old", ReplaceOutcome::Replaced},
      {"edited since", "edited", ReplaceOutcome::Changed},
      {"gone since", std::nullopt, ReplaceOutcome::Changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp / "tool" / "hooks.json";
    fs::create_directories(file.parent_path());
    if (c.on_disk) put(file, *c.on_disk);
    auto done = remove_if_unchanged_in_managed_scope(tmp.path(), file, "old");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, c.outcome);
    const bool stays = c.on_disk && c.outcome == ReplaceOutcome::Changed;
    EXPECT_EQ(names_in(file.parent_path()), stays ? std::vector<std::string>{"hooks.json"} : std::vector<std::string>{});
    if (stays) {
      EXPECT_EQ(slurp(file), *c.on_disk);
    }
  }
}

TEST(ManagedScope, AWriteCanSetTheModeFromTheStart) {
  Scope s;
  const fs::path file = s.root / "private/token";
  ASSERT_TRUE(write_in_managed_scope(s.root, file, "one", {.mode = 0600}));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Widens the mode to 0744, so the second write has something to narrow. Without a given mode,
  // the old one would be kept, as AReplacedFileKeepsItsMode shows.
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // The given mode wins over the one the replaced file had.
  ASSERT_TRUE(write_in_managed_scope(s.root, file, "two", {.mode = 0600}));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(slurp(file), "two");
}

TEST(ManagedScope, PlainPathHelpers) {
  Scope s;
  EXPECT_EQ(symlink_target_text(s.root / "link-in"), "in.txt");
  // A regular file and a missing path give the same empty answer.
  EXPECT_EQ(symlink_target_text(s.root / "in.txt"), std::nullopt);
  EXPECT_EQ(symlink_target_text(s.root / "missing"), std::nullopt);

  put(s.root / "big", std::string(300000, 'a'));
  EXPECT_EQ(read_text_file_capped(s.root / "big")->size(), kTextFileCap);
  // The literal is split because a hex escape takes every hex digit that follows, b included. The
  // byte 0xff is never valid UTF-8 and becomes the three bytes of U+FFFD, so three bytes read back
  // as five.
  put(s.root / "bad", "a\xff" "b");
  EXPECT_EQ(read_text_file_capped(s.root / "bad"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(read_text_file_capped(s.root / "link-in"), "inside");
  EXPECT_EQ(read_text_file_capped(s.root), std::nullopt);
  EXPECT_EQ(read_text_file_capped(s.root / "missing"), std::nullopt);

  // The limit is exact here: 3 gives three bytes, where read_in_managed_scope would return a
  // fourth.
  EXPECT_EQ(*read_file_limited(s.root / "in.txt", 3), "ins");
  EXPECT_EQ(*read_file_limited(s.root / "in.txt", 100), "inside");
  EXPECT_FALSE(read_file_limited(s.root / "missing", 3));
}

TEST(ScopeRoots, OpeningARootAndJoiningSlashPaths) {
  EXPECT_EQ(join_slash_path("/base", "a//b/"), std::filesystem::path("/base/a/b"));
  EXPECT_EQ(join_slash_path("/base", ""), std::filesystem::path("/base"));
  // The path operator / would drop the base when given an absolute right side. Here the leading
  // slash is just an empty part, skipped like the double one in a//b/.
  EXPECT_EQ(join_slash_path("/base", "/x"), std::filesystem::path("/base/x"));
  auto missing = open_scope_root("/nonexistent-wendro-scope-root");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("cannot safely resolve managed scope root: ", 0), 0u) << missing.error();
  auto tmp = open_scope_root(std::filesystem::temp_directory_path());
  ASSERT_TRUE(tmp) << tmp.error();
  EXPECT_EQ(tmp->canonical, std::filesystem::canonical(std::filesystem::temp_directory_path()));
}

}  // namespace
}  // namespace wendro::scope
