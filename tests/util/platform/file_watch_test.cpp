#include "util/platform/files/watch.hpp"

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "util/platform/files/private_files.hpp"

namespace wendro::platform {
namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = WatchEvent::Kind;
using testing::TempDir;

// Runs a watcher's next() in a loop on its own event loop and gathers what it reports.
template <class Watcher>
class Collector {
 public:
  Collector(asio::io_context& io, Watcher& w) : io_(io) {
    asio::co_spawn(io_, [this, &w]() -> asio::awaitable<void> {
      for (;;) {
        auto events = co_await w.next();
        if (!events) co_return;
        for (auto& e : *events) events_.push_back(e);
      }
    }, asio::detached);
  }
  // Lets the watcher read what the kernel queued by now, then returns and forgets it.
  std::vector<WatchEvent> take() {
    io_.restart();
    io_.run_for(150ms);
    return std::exchange(events_, {});
  }
 private:
  asio::io_context& io_;
  std::vector<WatchEvent> events_;
};

struct FileWatchTest : ::testing::Test {
  TempDir tmp;
  asio::io_context io;
};

TEST_F(FileWatchTest, SaveByRenameIsExactlyOneEventAndOtherActivityNone) {
  fs::path file = tmp / "config.toml";
  ASSERT_TRUE(write_private_file(file, "a = 1\n"));
  auto watcher = FileWatcher::create(io.get_executor(), file);
  ASSERT_TRUE(watcher) << watcher.error().to_string();
  Collector c(io, *watcher);
  EXPECT_TRUE(c.take().empty());

  ASSERT_TRUE(write_private_file(file, "a = 2\n"));  // temporary file, then rename
  EXPECT_EQ(c.take(), (std::vector<WatchEvent>{{Kind::create, file, false}}));

  ASSERT_TRUE(read_file(file));
  ASSERT_TRUE(write_private_file(tmp / "other.toml", "b = 1\n"));
  std::ofstream(tmp / "config.toml.bak") << "x";
  EXPECT_TRUE(c.take().empty());

  fs::remove(file);
  EXPECT_EQ(c.take(), (std::vector<WatchEvent>{{Kind::remove, file, false}}));
}

TEST_F(FileWatchTest, RemovingTheFolderIsReported) {
  fs::create_directory(tmp / "conf");
  auto watcher = FileWatcher::create(io.get_executor(), tmp / "conf/config.toml");
  ASSERT_TRUE(watcher);
  Collector c(io, *watcher);
  fs::remove(tmp / "conf");
  EXPECT_EQ(c.take(), (std::vector<WatchEvent>{{Kind::remove, tmp / "conf", true}}));
}

TEST_F(FileWatchTest, InPlaceWritesAndModeChangesAreSeen) {
  fs::path file = tmp / "notes.md";
  std::ofstream(file) << "x";
  auto watcher = FileWatcher::create(io.get_executor(), file);
  ASSERT_TRUE(watcher);
  Collector c(io, *watcher);
  std::ofstream(file, std::ios::app) << "more";
  auto events = c.take();
  ASSERT_FALSE(events.empty());
  for (auto& e : events) EXPECT_EQ(e.kind, Kind::modify);
  fs::permissions(file, fs::perms::owner_read);
  EXPECT_EQ(c.take(), (std::vector<WatchEvent>{{Kind::attrib, file, false}}));
}

TEST_F(FileWatchTest, AFileThatDoesNotExistYetCanBeWatched) {
  fs::path file = tmp / "later.toml";
  auto watcher = FileWatcher::create(io.get_executor(), file);
  ASSERT_TRUE(watcher);
  Collector c(io, *watcher);
  ASSERT_TRUE(write_private_file(file, "x"));
  EXPECT_EQ(c.take(), (std::vector<WatchEvent>{{Kind::create, file, false}}));
  EXPECT_FALSE(FileWatcher::create(io.get_executor(), tmp / "missing/file"));
}

TEST_F(FileWatchTest, TreeWatchFollowsNewFoldersAndSkipsLinks) {
  fs::create_directories(tmp / "tree/old");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "tree/link");
  auto watcher = DirWatcher::create(io.get_executor());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->watch(tmp / "tree", true));
  EXPECT_EQ(watcher->watched(), 2u);  // tree and tree/old; the link is not entered
  Collector c(io, *watcher);

  std::ofstream(tmp / "tree/old/f") << "x";
  auto events = c.take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (WatchEvent{Kind::create, tmp / "tree/old/f", false}));

  fs::create_directory(tmp / "tree/new");
  EXPECT_EQ(c.take(), (std::vector<WatchEvent>{{Kind::create, tmp / "tree/new", true}}));
  std::ofstream(tmp / "tree/new/g") << "";
  events = c.take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (WatchEvent{Kind::create, tmp / "tree/new/g", false}));

  std::ofstream(tmp / "elsewhere/h") << "";
  EXPECT_TRUE(c.take().empty());
}

TEST_F(FileWatchTest, FlatWatchIgnoresSubfolders) {
  fs::create_directories(tmp / "flat/sub");
  auto watcher = DirWatcher::create(io.get_executor());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->watch(tmp / "flat"));
  Collector c(io, *watcher);
  std::ofstream(tmp / "flat/sub/f") << "x";
  EXPECT_TRUE(c.take().empty());
  auto missing = watcher->watch(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().to_string(), ::testing::HasSubstr("No such file"));
}

}  // namespace
}  // namespace wendro::platform
