// A new session's project root, against the real git: the top-level folder of the work tree
// the session starts in, from the top or from a folder below it, and none outside any work tree
// (where git is not even started).
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "daemon/session/lifecycle/create.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"

namespace wendro::daemon::session {
namespace {
namespace fs = std::filesystem;

TEST(ProjectRoot, GitsTopLevelInsideAWorkTreeAndNoneOutside) {
  auto git = platform::find_on_path("git");
  if (!git) GTEST_SKIP() << "git is not installed";
  char tmpl[] = "/tmp/wendro-project-root-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path base = fs::canonical(tmpl);
  const fs::path repo = base / "repo", below = repo / "src" / "deep", outside = base / "plain";
  fs::create_directories(below);
  fs::create_directories(outside);
  auto init = platform::run({.program = *git, .args = {"init", "-q", repo.string()}, .env = platform::Environment::inherited()},
                            "", std::chrono::seconds(30));
  ASSERT_TRUE(init && init->status.success());
  EXPECT_EQ(git_project_root(repo.string()), repo.string());
  EXPECT_EQ(git_project_root(below.string()), repo.string());
  EXPECT_EQ(git_project_root(outside.string()), std::nullopt);
  EXPECT_EQ(git_project_root("/"), std::nullopt);
  fs::remove_all(base);
}

}  // namespace
}  // namespace wendro::daemon::session
