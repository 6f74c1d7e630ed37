// The repository scan of a project folder: nested repositories found breadth-first, hidden,
// dependency and build folders and links never entered, nothing deeper than four levels.

#include <filesystem>

#include <gtest/gtest.h>

#include "daemon/git/repo_scan.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::git {
namespace {

namespace fs = std::filesystem;

TEST(RepoScan, FindsNestedRepositoriesWithinTheLimits) {
  platform::testing::TempDir temp;
  const fs::path root = temp.path();
  for (const char* dir : {".git", "a/b/.git", "a/b/inner/.git", "node_modules/x/.git", ".hidden/r/.git",
                          "d1/d2/d3/d4/.git", "d1/d2/d3/d4/d5/.git", "outside/r/.git"})
    fs::create_directories(root / dir);
  fs::create_directory_symlink(root / "outside", root / "link");
  auto scan = scan_repositories(root);
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ(scan->repos, (std::vector<std::string>{"", "a/b", "a/b/inner", "d1/d2/d3/d4", "outside/r"}));
  EXPECT_FALSE(scan->truncated);
  EXPECT_EQ(scan_repositories(root / "missing").error().message(),
            "working_dir does not exist: " + (root / "missing").string());
}

}  // namespace
}  // namespace wendro::daemon::git
