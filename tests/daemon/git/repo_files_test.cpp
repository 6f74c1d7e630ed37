// A branch's file read as text from a mirror, against real git.

#include <gtest/gtest.h>

#include "daemon/git/repo_files.hpp"
#include "tests/daemon/git/git_fixture.hpp"

namespace wendro::daemon::git::testing {
namespace {

using RepoFiles = GitFixture;

// Commits a handful of files and reads them back by branch and path through read_repo_file_text.
// The outcomes to keep apart are a text with its revision, an empty optional when the branch or
// path names no file, and an error when the content or the repository cannot be used.
TEST_F(RepoFiles, ReadsTheBranchFileNotTheCheckout) {
  init_repo();
  write(".wendro/factory/factory.toml", "check = \"make check\"\n");
  // The limit of 262144 bytes is inclusive: exact.txt is read whole, and one byte more is an error
  // instead of a shortened text.
  write("big.txt", std::string(kRepoFileTextLimit + 1, 'x'));
  write("exact.txt", std::string(kRepoFileTextLimit, 'x'));
  // 0xe9 opens a multi-byte sequence in UTF-8, and the newline after it cannot continue one.
  write("latin1.txt", "caf\xe9\n");
  git({"add", "."});
  git({"commit", "-q", "-m", "files"});
  write(".wendro/factory/factory.toml", "check = \"edited, not committed\"\n");

  auto read = read_repo_file_text(work_, "main", ".wendro/factory/factory.toml");
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->text, "check = \"make check\"\n");
  // The revision is the id of the file's blob, not of the commit; rev-parse ends its output with a
  // newline.
  EXPECT_EQ((*read)->revision + "\n", git({"rev-parse", "main:.wendro/factory/factory.toml"}));

  EXPECT_EQ(*read_repo_file_text(work_, "main", "missing.md"), std::nullopt);
  EXPECT_EQ(*read_repo_file_text(work_, "no-branch", "README"), std::nullopt);
  EXPECT_EQ(*read_repo_file_text(work_, "main", ".wendro"), std::nullopt) << "a folder is no file";
  EXPECT_EQ((*read_repo_file_text(work_, "main", "exact.txt"))->text.size(), kRepoFileTextLimit);
  EXPECT_EQ(read_repo_file_text(work_, "main", "big.txt").error().to_string(), "the file is longer than 262144 bytes");
  EXPECT_EQ(read_repo_file_text(work_, "main", "latin1.txt").error().to_string(), "the file is not UTF-8 text");
  fs::create_directories(temp_ / "plain");
  auto no_mirror = read_repo_file_text(temp_ / "plain", "main", "README");
  ASSERT_FALSE(no_mirror);
  EXPECT_TRUE(no_mirror.error().to_string().starts_with("git rev-parse failed: ")) << no_mirror.error().to_string();
}

}  // namespace
}  // namespace wendro::daemon::git::testing
