/*
 * Drives holders from a test body that blocks while a separate thread serves the event loop.
 * HolderTest starts coroutines on that loop and waits on futures for their results; output comes
 * back through a Collected sink, which appends under a mutex and wakes whoever waits for text.
 * Records of launched holders are kept so that teardown can end processes a test left running,
 * before the loop is stopped and its thread joined.
 */
#pragma once
// Runs real terminal holders (the built wendrod in its pty-hold mode) around the terminal
// fixture, and collects what their links publish.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "daemon/pty_holder/daemon_side/flows.hpp"
#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "tests/support/process_end.hpp"
#include "tests/support/term_fixture.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/process/tree.hpp"

namespace wendro::daemon::pty_holder::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Defined before kHolder, whose initialiser reads it.
inline const fs::path kDaemon = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "daemon" / "wendrod";
// The program the daemon starts its holders as: the holder's own program beside wendrod.
inline const fs::path kHolder = holder_executable(kDaemon);

// What a link published: the text and the offset that ended each chunk.
class Collected {
 public:
  // The sink keeps a bare pointer to this object, so the Collected has to outlive every call of
  // it.
  OutputSink sink() {
    return [this](std::string text, std::uint64_t offset) {
      {
        // Text and offset change together under one lock, but text() and last_offset() lock
        // separately: a pair read while output still flows can belong to different chunks.
        std::lock_guard lock(mutex_);
        text_ += text;
        last_offset_ = offset;
      }
      changed_.notify_all();
    };
  }
  // Waits until the text holds `needle` `count` times.
  bool wait_for(std::string_view needle, std::size_t count = 1, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mutex_);
    // The condition is checked before the first sleep, so output that came earlier counts. Matches
    // are not consumed, so waiting for a repeat of the same line needs a count of 2.
    return changed_.wait_for(lock, limit, [&] { return occurrences(needle) >= count; });
  }
  // Waits for `word` followed by the rest of its line; that rest.
  std::string line_after(std::string_view word, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mutex_);
    std::string rest;
    changed_.wait_for(lock, limit, [&] {
      // The last occurrence counts, and its line may still be incomplete, so the wait goes on
      // until the line end arrives. "grandchild pid 42\r\n" gives "42"; a timeout gives an empty
      // string.
      auto at = text_.rfind(word);
      if (at == std::string::npos) return false;
      auto end = text_.find("\r\n", at);
      if (end == std::string::npos) return false;
      rest = text_.substr(at + word.size(), end - at - word.size());
      return true;
    });
    return rest;
  }
  bool wait_for_size(std::size_t n, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return text_.size() >= n; });
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::uint64_t last_offset() {
    std::lock_guard lock(mutex_);
    return last_offset_;
  }

 private:
  std::size_t occurrences(std::string_view needle) const {
    std::size_t n = 0;
    // Matches do not overlap: "aa" is found twice in "aaaa". The needle must not be empty, or the
    // search would not advance.
    for (auto at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + needle.size())) ++n;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  std::uint64_t last_offset_ = 0;
};

using wendro::testing::ends_within;

class HolderTest : public ::testing::Test {
 protected:
  HolderTest() : runner_([this] { io_.run(); }) {}
  ~HolderTest() override {
    // The start mark goes along with the pid, so a reused pid does not get an unrelated process
    // killed.
    for (auto& r : launched_) (void)platform::kill_process_if_same(static_cast<pid_t>(r.holder_pid), r.holder_started);
    work_.reset();
    io_.stop();
    runner_.join();
  }

  // Runs the task on the event loop and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::promise<T> result;
    auto done = result.get_future();
    boost::asio::co_spawn(
        io_, [&]() -> boost::asio::awaitable<void> { result.set_value(co_await std::move(task)); }, boost::asio::detached);
    // Blocks the calling thread, which keeps the captured locals alive; called on the loop thread
    // it would wait for itself.
    return done.get();
  }

  TerminalStart fixture_start(Collected& out, std::vector<std::string> args = {}) {
    return TerminalStart{.session_id = Uuid::v4(),
                         .program = wendro::testing::term_fixture_path(),
                         .args = std::move(args),
                         .working_dir = "/",
                         .holders_dir = holders_dir(tmp_.path()),
                         .output = out.sink(),
                         .holder_program = kHolder};
  }

  LaunchedHolder launch(TerminalStart start) {
    auto launched = run(launch_holder(std::move(start), blocking_));
    EXPECT_TRUE(launched) << launched.error().to_string();
    // An ASSERT cannot be used in a function that returns a value, so the exception ends the test
    // instead.
    if (!launched) throw std::runtime_error("launch failed");
    launched_.push_back(launched->record);
    return std::move(*launched);
  }

  HolderAttachment reattach(const HolderRecord& record, Collected& out) {
    return run(connect_holder(record, out.sink(), blocking_));
  }

  boost::asio::io_context io_;
  // Keeps io_.run() from returning while no task is queued, as before the first launch.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  boost::asio::thread_pool blocking_{2};
  platform::testing::TempDir tmp_;
  std::vector<HolderRecord> launched_;
  // Declared last: the thread uses io_ at once, so the other members must already be built.
  std::thread runner_;
};

}  // namespace wendro::daemon::pty_holder::testing
