// Uploads in windows below a folder handle: windows in order make the file, refusals end the
// upload (its part file gone), a link swapped in is never written through, and abandoned part
// files are swept by age.

#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/session_files/upload_window.hpp"
#include "tests/daemon/session_files/file_fixtures.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::session_files {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

using testing::read;
using testing::set_mtime;

class UploadWindows : public ::testing::Test {
 protected:
  UploadWindows() { fs::create_directories(root_); }
  Result<void> window(std::uint64_t offset, std::string_view data, bool last, std::string_view target = "f.bin") {
    return write_upload_part(dir_, target, {.upload_id = id_, .offset = offset, .data = data, .last = last}, Clock::now());
  }
  fs::path part() const { return root_ / upload_part_name(id_); }

  platform::testing::TempDir temp_;
  fs::path root_ = temp_.path() / "root";
  platform::ScopedDir dir_ = [this] {
    fs::create_directories(root_);
    return *platform::ScopedDir::open_root(root_);
  }();
  Uuid id_ = *Uuid::parse("0d6f4f4e-1d5c-4b5b-9a3e-2f0c5b6a7d81");
};

TEST_F(UploadWindows, WindowsInOrderMakeTheFile) {
  EXPECT_EQ(upload_part_name(id_), ".wendro-upload-0d6f4f4e-1d5c-4b5b-9a3e-2f0c5b6a7d81.part");
  ASSERT_TRUE(window(0, "hello ", false));
  EXPECT_TRUE(fs::exists(part()));
  EXPECT_FALSE(fs::exists(root_ / "f.bin"));
  ASSERT_TRUE(window(6, "world", false));
  ASSERT_TRUE(window(11, "", true)) << "an empty last window finishes";
  EXPECT_EQ(read(root_ / "f.bin"), "hello world");
  EXPECT_FALSE(fs::exists(part()));

  const std::string full(kMaxUploadWindow, 'x');
  ASSERT_TRUE(window(0, full, true, "full.bin"));
  EXPECT_EQ(fs::file_size(root_ / "full.bin"), kMaxUploadWindow);
}

TEST_F(UploadWindows, RefusedWindowsEndTheUpload) {
  struct Case {
    const char* name;
    std::function<void()> before;  // what stands before the refused window
    std::uint64_t offset;
    std::string data;
    bool last;
    std::string expected;
    bool part_kept;  // the refusal happens before the part file is touched
  };
  auto started = [this](std::string_view data) { return [this, data] { ASSERT_TRUE(window(0, data, false)); }; };
  const std::vector<Case> cases{
      {"window too large", started("abc"), 3, std::string(kMaxUploadWindow + 1, 'y'), false,
       "upload window too large (8388609 bytes; max 8388608)", true},
      {"a window behind", started("abcdef"), 2, "x", false, "upload out of sequence: expected offset 6, got 2", false},
      {"a window past the end", started("abcdef"), 100, "x", false, "upload out of sequence: expected offset 6, got 100",
       false},
      {"a first window while the part exists", started("abc"), 0, "x", false, "failed to create file: File exists", false},
      {"a later window with no part", [] {}, 5, "x", false, "upload part file unavailable: No such file or directory", false},
      {"the part file swapped for a link", [this] {
         ASSERT_TRUE(window(0, "abc", false));
         fs::remove(part());
         fs::create_symlink(temp_.path() / "outside.txt", part());
       },
       3, "x", false, "upload part file is not a regular file", false},
      {"the part file swapped for a folder", [this] {
         ASSERT_TRUE(window(0, "abc", false));
         fs::remove(part());
         fs::create_directory(part());
       },
       3, "x", false, "upload part file is not a regular file", false},
      {"the target appeared meanwhile", [this] {
         ASSERT_TRUE(window(0, "abc", false));
         std::ofstream(root_ / "f.bin") << "someone else's";
       },
       3, "x", true, "a file or directory with that name already exists", false},
  };
  std::ofstream(temp_.path() / "outside.txt") << "outside";
  for (const auto& c : cases) {
    c.before();
    auto r = window(c.offset, c.data, c.last);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.expected) << c.name;
    EXPECT_EQ(fs::exists(fs::symlink_status(part())), c.part_kept) << c.name;
    EXPECT_EQ(read(temp_.path() / "outside.txt"), "outside") << c.name;
    fs::remove_all(part());
  }
  EXPECT_EQ(read(root_ / "f.bin"), "someone else's") << "an existing file is never replaced";
}

TEST_F(UploadWindows, AbandonedPartFilesAreSweptByAge) {
  const auto now = Clock::now();
  const std::string a = upload_part_name(Uuid::v4()), b = upload_part_name(Uuid::v4()), c = upload_part_name(Uuid::v4()),
                    d = upload_part_name(Uuid::v4()), e = upload_part_name(Uuid::v4());
  for (const auto& name : {a, b, c, std::string(".wendro-upload-junk.part")}) std::ofstream(root_ / name) << "p";
  fs::create_directory(root_ / d);
  fs::create_symlink(temp_.path(), root_ / e);
  set_mtime(root_ / a, now - std::chrono::seconds(86'401));
  set_mtime(root_ / b, now - std::chrono::seconds(86'400));
  set_mtime(root_ / c, now + std::chrono::hours(1));
  for (const auto& name : {std::string(".wendro-upload-junk.part"), d, e})
    set_mtime(root_ / name, now - std::chrono::hours(48));
  sweep_stale_upload_parts(dir_, "", now);
  EXPECT_FALSE(fs::exists(root_ / a)) << "older than a day";
  for (const auto& kept : {b, c, std::string(".wendro-upload-junk.part"), d, e})
    EXPECT_TRUE(fs::exists(fs::symlink_status(root_ / kept))) << kept;
}

}  // namespace
}  // namespace wendro::daemon::session_files
