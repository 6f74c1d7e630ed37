// The metadata fingerprint of folder trees: stable over an unchanged tree whatever the listing
// order, changed by a touch or a rename, missing and empty told apart, links fed as themselves
// and their targets, and the depth and file limits that stop a walk.

#include <gtest/gtest.h>

#include "daemon/agent_config_files/sync/tree_fingerprint.hpp"
#include "tests/daemon/agent_config_files/sync/sync_home.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

namespace fs = std::filesystem;
using testing::SyncHome;

struct Walk {
  crypto::Key32 digest;
  bool whole;
  std::uint64_t files;
  std::optional<Timestamp> newest;
};
Walk walk(const fs::path& folder) {
  TreeFingerprint fp;
  const bool whole = fingerprint_tree(fp, folder);
  return {fp.hash.finish(), whole, fp.files, fp.newest};
}
crypto::Key32 path_digest(const fs::path& path) {
  TreeFingerprint fp;
  fingerprint_path(fp, path);
  return fp.hash.finish();
}

TEST(TreeFingerprint, ChangesWithATouchOrARenameOnly) {
  platform::testing::TempDir tmp;
  const auto tree = tmp / "tree";
  SyncHome::put(tree / "b/one.md", "1");
  SyncHome::put(tree / "a.md", "2");
  const auto first = walk(tree);
  EXPECT_TRUE(first.whole);
  EXPECT_EQ(first.files, 2u);
  EXPECT_EQ(walk(tree).digest, first.digest);

  SyncHome::age(tree / "a.md", -5);
  const auto touched = walk(tree);
  EXPECT_NE(touched.digest, first.digest);
  fs::rename(tree / "a.md", tree / "c.md");
  EXPECT_NE(walk(tree).digest, touched.digest);
}

TEST(TreeFingerprint, MissingEmptyAndLinksAreToldApart) {
  platform::testing::TempDir tmp;
  fs::create_directories(tmp / "empty");
  EXPECT_NE(walk(tmp / "empty").digest, walk(tmp / "missing").digest);
  EXPECT_TRUE(walk(tmp / "missing").whole);

  // A broken link: its own metadata, then "absent".
  fs::create_symlink(tmp / "nowhere", tmp / "broken");
  fs::create_symlink(tmp / "empty", tmp / "to-empty");
  EXPECT_NE(path_digest(tmp / "broken"), path_digest(tmp / "missing"));
  EXPECT_NE(path_digest(tmp / "to-empty"), path_digest(tmp / "empty"));

  // Only regular files count towards the newest time.
  fs::create_directories(tmp / "folders/a/b");
  EXPECT_FALSE(walk(tmp / "folders").newest);
  SyncHome::put(tmp / "folders/a/file", "x");
  EXPECT_TRUE(walk(tmp / "folders").newest);
}

TEST(TreeFingerprint, TheDepthAndFileLimitsStopTheWalk) {
  platform::testing::TempDir tmp;
  fs::path deep = tmp / "deep";
  for (int i = 0; i < 31; ++i) deep /= "d";
  fs::create_directories(deep);
  EXPECT_TRUE(walk(tmp / "deep").whole);  // the deepest folder at depth 31
  fs::create_directories(deep / "d");
  EXPECT_FALSE(walk(tmp / "deep").whole);  // one at depth 32, even empty

  const auto many = tmp / "many";
  fs::create_directories(many / "sub");
  for (int i = 0; i < 50'000; ++i) std::ofstream(many / ("f" + std::to_string(i)));
  const auto at_limit = walk(many);
  EXPECT_TRUE(at_limit.whole);
  EXPECT_EQ(at_limit.files, 50'000u);  // folders do not count
  std::ofstream(many / "sub/one-more");
  EXPECT_FALSE(walk(many).whole);
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
