#include "util/platform/files/ops.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.hpp"
#include "util/platform/files/private_files.hpp"

namespace wendro::platform {
namespace {
namespace fs = std::filesystem;

TEST(FileOps, DirHasEntries) {
  testing::TempDir tmp;
  fs::create_directory(tmp / "empty");
  fs::create_directory(tmp / "full");
  std::ofstream(tmp / "full/x") << "x";
  std::ofstream(tmp / "file") << "x";
  const std::pair<const char*, bool> cases[] = {{"empty", false}, {"full", true}, {"file", false}, {"missing", false}};
  for (auto [name, want] : cases) EXPECT_EQ(dir_has_entries(tmp / name), want) << name;
}

TEST(FileOps, WriteFileSyncedCreatesAndTruncates) {
  testing::TempDir tmp;
  ASSERT_TRUE(write_file_synced(tmp / "f", "a longer first text"));
  ASSERT_TRUE(write_file_synced(tmp / "f", "short"));
  EXPECT_EQ(*read_file(tmp / "f"), "short");
  auto r = write_file_synced(tmp / "missing/f", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("opening"), std::string::npos);
}

TEST(FileOps, ArchiveStatError) {
  EXPECT_EQ(archive_stat_error(std::make_error_code(std::errc::no_such_file_or_directory)),
            "failed to stat archive: No such file or directory");
}

}  // namespace
}  // namespace wendro::platform
