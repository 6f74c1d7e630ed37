// The staging folder: windows staged under their upload id, an upload id resolved only to a
// regular file, windows read back, stale uploads swept, and a staging folder swapped for a link
// never written through.

#include <utime.h>

#include <fstream>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/session_files/staging.hpp"
#include "daemon/session_files/staging_sweep.hpp"
#include "tests/daemon/session_files/file_fixtures.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::session_files {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

using testing::read;
using testing::set_mtime;

class Staging : public ::testing::Test {
 protected:
  Result<void> stage(const Uuid& id, std::uint64_t offset, std::string_view data, bool last) {
    return stage_upload(data_, {.upload_id = id, .offset = offset, .data = data, .last = last}, Clock::now());
  }
  platform::testing::TempDir temp_;
  fs::path data_ = temp_.path() / "data";
};

TEST_F(Staging, AnUploadIsStagedUnderItsIdAndReadBackInWindows) {
  const auto id = Uuid::v4();
  auto first = stage(id, 0, "first ", false);
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(stage(id, 6, "second", true));
  EXPECT_EQ(fs::status(data_ / "uploads").permissions() & fs::perms::all, fs::perms::owner_all);
  auto staged = resolve_uploaded_file(data_, id);
  ASSERT_TRUE(staged) << staged.error().to_string();
  EXPECT_EQ(staged->path, data_ / "uploads" / id.to_string());
  EXPECT_EQ(read(staged->path), "first second");

  const auto big = data_ / "big";
  {
    std::ofstream out(big, std::ios::binary);
    out << std::string(10u << 20, 'b');
  }
  struct Case {
    std::uint64_t offset;
    std::size_t expected;
  };
  for (const Case c : {Case{0, 8'388'608}, Case{8'388'608, 2'097'152}, Case{10u << 20, 0}, Case{20u << 20, 0}}) {
    auto got = read_staged_upload_window(big, c.offset);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), c.expected) << c.offset;
  }
  auto missing = read_staged_upload_window(data_ / "nope", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "failed to open staged upload " + (data_ / "nope").string() + ": No such file or directory");

  remove_staged_upload(*staged);
  EXPECT_FALSE(fs::exists(staged->path));
}

TEST_F(Staging, OnlyARegularFileIsAStagedUpload) {
  ASSERT_TRUE(stage(Uuid::v4(), 0, "x", true));
  const auto dir_id = Uuid::v4(), link_id = Uuid::v4(), gone = Uuid::v4();
  fs::create_directory(data_ / "uploads" / dir_id.to_string());
  std::ofstream(temp_.path() / "target") << "t";
  fs::create_symlink(temp_.path() / "target", data_ / "uploads" / link_id.to_string());
  struct Case {
    Uuid id;
    std::string expected;
  };
  const Case cases[] = {
      {gone, "the uploaded file is no longer on this node; attach it again"},
      {dir_id, "staged upload " + dir_id.to_string() + " is not a regular file"},
      {link_id, "staged upload " + link_id.to_string() + " is not a regular file"},
  };
  for (const auto& c : cases) {
    auto r = resolve_uploaded_file(data_, c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.expected);
  }
}

TEST_F(Staging, AFirstWindowSweepsStaleUploads) {
  const auto now = Clock::now();
  const auto old_id = Uuid::v4(), edge_id = Uuid::v4();
  ASSERT_TRUE(stage(old_id, 0, "o", true));
  ASSERT_TRUE(stage(edge_id, 0, "e", true));
  set_mtime(data_ / "uploads" / old_id.to_string(), now - std::chrono::seconds(21'601));
  set_mtime(data_ / "uploads" / edge_id.to_string(), now - std::chrono::seconds(21'599));
  const auto next = Uuid::v4();
  ASSERT_TRUE(stage(next, 0, "n", false));
  EXPECT_FALSE(fs::exists(data_ / "uploads" / old_id.to_string()));
  EXPECT_TRUE(fs::exists(data_ / "uploads" / edge_id.to_string()));
  ASSERT_TRUE(stage(next, 1, "n", true)) << "a later window sweeps nothing";
}

TEST_F(Staging, TheBackgroundSweepRemovesWhatIsStaleByItsClock) {
  auto no_data = sweep_upload_staging(data_, Clock::now());
  ASSERT_FALSE(no_data);
  EXPECT_TRUE(no_data.error().to_string().starts_with("failed to open upload staging dir " + (data_ / "uploads").string() + ": "))
      << no_data.error().to_string();
  fs::create_directories(data_);
  ASSERT_TRUE(sweep_upload_staging(data_, Clock::now())) << "no staging folder: nothing to sweep";
  EXPECT_FALSE(fs::exists(data_ / "uploads")) << "the sweep creates nothing";

  const auto kept = Uuid::v4(), swept = Uuid::v4();
  ASSERT_TRUE(stage(kept, 0, "k", true));
  ASSERT_TRUE(stage(swept, 0, "s", true));
  set_mtime(data_ / "uploads" / swept.to_string(), Clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(sweep_upload_staging(data_, Clock::now() + std::chrono::minutes(330)));
  EXPECT_TRUE(fs::exists(data_ / "uploads" / kept.to_string()));
  EXPECT_FALSE(fs::exists(data_ / "uploads" / swept.to_string()));

  // Every pass reads the clock again, the first one at once.
  boost::asio::io_context loop;
  boost::asio::thread_pool pool(1);
  std::atomic<int> passes = 0;
  spawn_upload_sweep(loop.get_executor(), {.pool = &pool,
                                                   .data_dir = data_,
                                                   .every = std::chrono::milliseconds(20),
                                                   .clock = [&] {
                                                     if (++passes == 2) loop.stop();
                                                     return Clock::now() + std::chrono::hours(7);
                                                   }});
  loop.run_for(std::chrono::seconds(10));
  EXPECT_GE(passes.load(), 2);
  EXPECT_FALSE(fs::exists(data_ / "uploads" / kept.to_string()));
}

TEST_F(Staging, AStagingFolderSwappedForALinkIsNotWrittenThrough) {
  fs::create_directories(data_);
  fs::create_directory(temp_.path() / "elsewhere");
  fs::create_symlink(temp_.path() / "elsewhere", data_ / "uploads");
  auto r = stage(Uuid::v4(), 0, "x", true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("failed to create upload staging dir " + (data_ / "uploads").string() + ": "))
      << r.error().to_string();
  EXPECT_TRUE(fs::is_empty(temp_.path() / "elsewhere"));
}

TEST(FreeSpace, AWindowMustLeaveAGibibyteFree) {
  const std::uint64_t gib = 1'073'741'824;
  EXPECT_EQ(free_space_refusal(std::nullopt, 10), std::nullopt) << "unknown free space skips the check";
  EXPECT_EQ(free_space_refusal(gib + 10, 10), std::nullopt);
  EXPECT_EQ(free_space_refusal(gib + 9, 10), "not enough free space on the node for the upload (1.0 GiB free)");
  EXPECT_EQ(free_space_refusal(gib / 2, 0), "not enough free space on the node for the upload (0.5 GiB free)");
}

}  // namespace
}  // namespace wendro::daemon::session_files
