// The project watcher: relative paths in debounced batches, ignored folders and files, new
// top-level folders, and stopping.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/project/watcher.hpp"

#include "tests/util/platform/temp_dir.hpp"

namespace wendro::config::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RelativeChangePath, Rules) {
  std::vector<fs::path> roots{"/p/link", "/p/real"};
  struct {
    const char* path;
    std::optional<std::string> want;
  } cases[] = {
      {"/p/link/src/main.rs", "src/main.rs"},
      {"/p/real/src/main.rs", "src/main.rs"},
      {"/p/link", std::nullopt},
      {"/p/linked/x", std::nullopt},
      {"/p/link/src/node_modules/pkg/index.js", std::nullopt},
      {"/p/link/notes.tmp", std::nullopt},
      {"/p/link/notes.TMP", "notes.TMP"},
      {"/elsewhere/a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_change_path(roots, c.path), c.want) << c.path;
}

TEST(NewFolderWatch, OnlyDirectlyInsideARootAndNotIgnored) {
  const std::vector<std::filesystem::path> roots{"/p/one", "/p/two"};
  struct Case {
    const char* path;
    bool watched;
  };
  const Case cases[] = {
      {"/p/one/src", true},          {"/p/one/src/deep", false}, {"/p/one/target", false},
      {"/p/one/Target", true},       {"/p/two", false},          {"/p/two/node_modules", false},
      {"/elsewhere/src", false},     {"src", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_watchable_new_dir(c.path, roots), c.watched) << c.path;
  EXPECT_TRUE(is_watchable_new_dir("/p/two", {"/p", "/p/two"})) << "a root inside another root";
}

TEST(FileChangeBatchTest, DistinctAndCapped) {
  FileChangeBatch b;
  for (int i = 0; i < 250; ++i) push_changed_path(b, "f" + std::to_string(i));
  push_changed_path(b, "f0");
  EXPECT_EQ(b.paths.size(), 200u);
  EXPECT_EQ(b.paths.front(), "f0");
  EXPECT_EQ(b.paths.back(), "f199");
  EXPECT_TRUE(b.truncated);
}

class ProjectWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "src");
    fs::create_directories(tmp_ / "node_modules/pkg");
    auto w = ProjectWatcher::start(io_.get_executor(), tmp_.path());
    ASSERT_TRUE(w) << w.error().to_string();
    watcher_ = std::move(*w);
  }
  // Runs `change` after the collect has started, then the io loop until the batch comes.
  template <class F>
  std::optional<FileChangeBatch> next_batch(F change, std::chrono::milliseconds debounce = 100ms) {
    auto fut = boost::asio::co_spawn(io_, watcher_->collect_debounced_changes(debounce), boost::asio::use_future);
    std::thread t([&] {
      std::this_thread::sleep_for(20ms);  // the collect has begun watching the real folder
      change();
    });
    io_.run_for(10s);
    t.join();
    io_.restart();
    if (fut.wait_for(0s) != std::future_status::ready) {
      ADD_FAILURE() << "no batch";
      return std::nullopt;
    }
    return fut.get();
  }
  static void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::trunc) << text; }

  platform::testing::TempDir tmp_;
  boost::asio::io_context io_;
  std::unique_ptr<ProjectWatcher> watcher_;
};

TEST_F(ProjectWatch, ReportsOneRelativePathForRepeatedWrites) {
  auto b = next_batch([&] {
    for (int i = 0; i < 5; ++i) write(tmp_ / "src/main.rs", std::to_string(i));
  });
  ASSERT_TRUE(b);
  EXPECT_EQ(b->paths, std::vector<std::string>{"src/main.rs"});
  EXPECT_FALSE(b->truncated);
}

TEST_F(ProjectWatch, IgnoredFolderAndTempFilesAreDropped) {
  auto b = next_batch([&] {
    write(tmp_ / "node_modules/pkg/index.js", "x");
    write(tmp_ / "notes.tmp", "x");
    write(tmp_ / "notes.TMP", "x");
  });
  ASSERT_TRUE(b);
  EXPECT_EQ(b->paths, std::vector<std::string>{"notes.TMP"});
}

TEST_F(ProjectWatch, ManyFilesInOneBurstAreCapped) {
  auto b = next_batch([&] {
    for (int i = 0; i < 250; ++i) write(tmp_ / "src" / ("f" + std::to_string(i)), "x");
  });
  ASSERT_TRUE(b);
  EXPECT_EQ(b->paths.size(), 200u);
  EXPECT_TRUE(b->truncated);
}

// Changes the kernel dropped because nobody read its queue in time (a burst while the daemon
// was busy) cannot be named, but the reader must still learn that the batch is incomplete.
TEST_F(ProjectWatch, KernelQueueOverflowMarksTheBatchTruncated) {
  std::size_t limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit == 0 || limit > 200000) GTEST_SKIP() << "the kernel's event queue bound is unknown or too large to fill";
  // Two files written in turn: each write is an event of its own (only repeats in a row are
  // merged), while the batch holds just two paths, far under its path bound.
  const int a = ::open((tmp_ / "src/a").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int b = ::open((tmp_ / "src/b").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (std::size_t i = 0; i < limit; ++i) {
    ASSERT_EQ(::pwrite(a, "x", 1, 0), 1);
    ASSERT_EQ(::pwrite(b, "x", 1, 0), 1);
  }
  ::close(a);
  ::close(b);
  write(tmp_ / "src/lost", "x");  // past the bound: its event never reaches the watcher
  auto got = next_batch([] {});
  ASSERT_TRUE(got);
  EXPECT_LE(got->paths.size(), 3u);
  EXPECT_TRUE(got->truncated);
}

TEST_F(ProjectWatch, NewTopLevelFolderIsWatched) {
  auto first = next_batch([&] { fs::create_directories(tmp_ / "docs"); });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->paths, std::vector<std::string>{"docs"});
  auto second = next_batch([&] { write(tmp_ / "docs/readme.md", "x"); });
  ASSERT_TRUE(second);
  EXPECT_EQ(second->paths, std::vector<std::string>{"docs/readme.md"});
}

TEST_F(ProjectWatch, StopEndsAPendingCollect) {
  auto b = next_batch([&] {
    write(tmp_ / "src/a", "x");
    boost::asio::post(io_, [&] { watcher_->stop(); });
  }, 2s);
  EXPECT_EQ(b, std::nullopt);
}

}  // namespace
}  // namespace wendro::config::test
