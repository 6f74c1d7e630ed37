// Verified moves of configuration and data folders: what the manifest digest covers (names,
// contents and link targets, never times), the conflict check before a merge, and moves that
// can be repeated after a crash at any point, across file systems too.

#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/migration/tree_moves.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/crypto/hash.hpp"

namespace wendro::migration {
namespace {

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}
std::string sha(std::string_view text) { return crypto::sha256_hex(crypto::as_bytes(text)); }

class TreeMoves : public ::testing::Test {
 protected:
  fs::path at(std::string rel) const { return temp_.path() / rel; }
  // A small former data folder with a nested file and a link.
  fs::path data() {
    write(at("old/data/wendro.db"), "rows");
    write(at("old/data/logs/today.txt"), "log");
    fs::create_symlink("wendro.db", at("old/data/current"));
    return at("old/data");
  }
  platform::testing::TempDir temp_;
};

TEST_F(TreeMoves, TheDigestCoversNamesContentsAndLinkTargetsButNotTimes) {
  write(at("one.txt"), "x");
  EXPECT_EQ(*compute_manifest_sha256(at("one.txt")), sha(R"({".":"file:)" + sha("x") + R"("})"));
  fs::create_directories(at("empty"));
  EXPECT_EQ(*compute_manifest_sha256(at("empty")), sha(R"({".":"directory"})"));
  const auto before = *compute_manifest_sha256(data());
  ::utime(at("old/data/wendro.db").c_str(), nullptr);
  EXPECT_EQ(*compute_manifest_sha256(at("old/data")), before);
  fs::rename(at("old/data/logs/today.txt"), at("old/data/logs/yesterday.txt"));
  EXPECT_NE(*compute_manifest_sha256(at("old/data")), before);
  fs::rename(at("old/data/logs/yesterday.txt"), at("old/data/logs/today.txt"));
  fs::remove(at("old/data/current"));
  fs::create_symlink("logs", at("old/data/current"));
  EXPECT_NE(*compute_manifest_sha256(at("old/data")), before);
}

TEST_F(TreeMoves, AMergeIsBlockedOnlyByNonEmptyCounterparts) {
  data();
  fs::create_directories(at("new/data/logs"));  // empty: no conflict
  write(at("new/data/zzz"), "");
  EXPECT_FALSE(*first_conflicting_child(at("old/data"), at("new/data")));
  write(at("new/data/wendro.db"), "other rows");
  EXPECT_EQ(*first_conflicting_child(at("old/data"), at("new/data")), "wendro.db");
  write(at("old/bad/\xff"), "x");
  auto names = list_child_names(at("old/bad"));
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().to_string().starts_with("non-UTF-8 name in migration source: " + at("old/bad").string()))
      << names.error().to_string();
}

TEST_F(TreeMoves, AMoveCanBeRepeatedAfterACrashAtAnyPoint) {
  const auto digest = *compute_manifest_sha256(data());
  const fs::path to = at("new/share/wendro");
  ASSERT_TRUE(move_path_resumable(at("old/data"), to, digest));
  EXPECT_FALSE(fs::exists(at("old/data")));
  ASSERT_TRUE(move_path_resumable(at("old/data"), to, digest));  // already moved: verified again
  // A copy that finished before the crash, the source still there.
  ASSERT_TRUE(copy_tree(to, at("old/data")));
  ASSERT_TRUE(move_path_resumable(at("old/data"), to, digest));
  EXPECT_FALSE(fs::exists(at("old/data")));
  // An empty destination left behind.
  fs::rename(to, at("old/data"));
  fs::create_directories(to);
  ASSERT_TRUE(move_path_resumable(at("old/data"), to, digest));
  // A changed destination is reported and nothing is deleted.
  write(to / "wendro.db", "changed");
  auto mismatch = move_path_resumable(at("old/data"), to, digest);
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().to_string().starts_with("migration manifest mismatch for " + to.string()));
  auto gone = move_path_resumable(at("nowhere"), at("nothing"), digest);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(),
            "migration source and destination are both missing: " + at("nowhere").string() + " -> " + at("nothing").string());
}

TEST_F(TreeMoves, AcrossFileSystemsTheMoveIsACheckedCopy) {
  struct stat here{}, shm{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(temp_.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::string tmpl = "/dev/shm/wendro-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path other = tmpl;
  const auto digest = *compute_manifest_sha256(data());
  auto moved = move_verified(at("old/data"), other / "data", digest);
  EXPECT_TRUE(moved) << moved.error().to_string();
  EXPECT_FALSE(fs::exists(at("old/data")));
  EXPECT_TRUE(fs::is_symlink(other / "data/current"));
  EXPECT_TRUE(verify_manifest(other / "data", digest));
  fs::remove_all(other);
}

}  // namespace
}  // namespace wendro::migration
