#include "util/platform/files/watch.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

namespace exit_closes {

constexpr const char* kOwnerFolder = "WENDRO_TEST_EXIT_CLOSE_FOLDER";

// In a fresh run of this program (a forked copy would carry the threads' state of the tests
// before it): the watcher's owner, which hands its close over and ends.
TEST(WatcherClosedAfterExit, Owner) {
  const char* dir = ::getenv(kOwnerFolder);
  if (!dir) GTEST_SKIP() << "run by WatchersClosedAfterExitAreClosedByOneChildThatEndsCleanly";
  asio::io_context io;
  {
    auto w = DirWatcher::create(io.get_executor());
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->watch(dir));
    close_watchers_after_exit();
  }  // closed here: handed to the child at exit
}

// In a forked process made a subreaper, so the hand-off child comes back to it: 0 when the
// owner and that one child both ended cleanly.
int watcher_closed_after_exit_ends_cleanly(const fs::path& dir) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t owner = ::fork();
  if (owner == 0) {
    ::setenv(kOwnerFolder, dir.c_str(), 1);
    ::execl("/proc/self/exe", "test_util_platform", "--gtest_filter=WatcherClosedAfterExit.Owner", nullptr);
    ::_exit(127);
  }
  ::alarm(20);  // a child that never ends fails the test rather than hang it
  int status = 0;
  if (::waitpid(owner, &status, 0) != owner || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  // The hand-off child, and any helper the sanitizers' exit left: each must end cleanly.
  int ended = 0;
  while (::waitpid(-1, &status, 0) > 0) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 3;
    ++ended;
  }
  return ended > 0 ? 0 : 2;
}

}  // namespace exit_closes

TEST_F(FileWatchTest, WatchersClosedAfterExitAreClosedByOneChildThatEndsCleanly) {
  const pid_t runner = ::fork();
  if (runner == 0) ::_exit(exit_closes::watcher_closed_after_exit_ends_cleanly(tmp.path()));
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the owner failed, 2: no child came back, 3: one failed";
}

}  // namespace
}  // namespace wendro::platform
