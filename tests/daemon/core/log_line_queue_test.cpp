#include "daemon/core/log_line_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wendro::daemon {
namespace {

TEST(LogLineQueue, FullQueueDropsTheNewLineAndStopWritesTheRest) {
  std::promise<void> writing, release;
  auto released = release.get_future().share();
  std::vector<std::string> written;
  bool first = true;
  LogLineQueue queue(3, [&](std::string_view line) {
    if (std::exchange(first, false)) {
      writing.set_value();
      released.wait();  // a slow disk
    }
    written.emplace_back(line);
  });

  ASSERT_TRUE(queue.push("a"));
  writing.get_future().wait();  // the writer holds "a"; the queue is empty again
  for (const char* line : {"b", "c", "d"}) EXPECT_TRUE(queue.push(line));
  EXPECT_FALSE(queue.push("e")) << "the caller never waits for the disk";
  EXPECT_EQ(queue.dropped(), 1u);

  release.set_value();
  queue.stop();
  EXPECT_EQ(written, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_FALSE(queue.push("f")) << "nothing is queued after stop";
  EXPECT_EQ(queue.dropped(), 2u);
}

// Only a sleeping writer is woken: lines pushed while it writes, from several threads, must be
// written all the same, and with no stop to wake it (a lost wake-up hangs the drain).
TEST(LogLineQueue, LinesPushedWhileTheWriterIsBusyAreWrittenWithoutAStop) {
  std::mutex mu;
  std::vector<std::string> written;
  LogLineQueue queue(100000, [&](std::string_view line) {
    std::lock_guard lock(mu);
    written.emplace_back(line);
  });
  constexpr int kThreads = 3, kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(queue.push(std::to_string(t) + ":" + std::to_string(i)));
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let the writer sleep
      }
    });
  for (auto& t : threads) t.join();
  auto drained = std::async(std::launch::async, [&] { queue.drain(); });
  ASSERT_EQ(drained.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the writer was never woken";
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kThreads * kRounds));
    // Each thread's lines keep their order.
    std::vector<int> next(kThreads, 0);
    for (const auto& line : written) {
      const int t = line[0] - '0';
      EXPECT_EQ(line.substr(2), std::to_string(next[t]++));
    }
    written.clear();
  }

  // A line after the writer has gone to sleep wakes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(queue.push("late"));
  auto late = std::async(std::launch::async, [&] { queue.drain(); });
  ASSERT_EQ(late.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the writer was never woken";
  std::lock_guard lock(mu);
  EXPECT_EQ(written, std::vector<std::string>{"late"});
}

// A woken writer gathers the rest of a burst before it writes: the loggers pay one wake-up per
// burst. A drain, a stop or a batch's worth of lines ends the gathering at once; nothing waits
// out the gathering time (an hour here, so that a wait for it shows as a hang).
TEST(LogLineQueue, AGatheringWriterIsHurriedByADrainAStopOrAFullBatch) {
  enum class Hurry { drain, stop, full_batch };
  for (const Hurry hurry : {Hurry::drain, Hurry::stop, Hurry::full_batch}) {
    SCOPED_TRACE(static_cast<int>(hurry));
    std::mutex mu;
    std::vector<std::string> written;
    std::promise<void> all_written;
    const std::size_t lines = hurry == Hurry::full_batch ? LogLineQueue::kGatherLines : 2;
    LogLineQueue queue(
        100000,
        [&](std::string_view line) {
          std::lock_guard lock(mu);
          written.emplace_back(line);
          if (written.size() == lines) all_written.set_value();
        },
        std::chrono::hours(1));
    ASSERT_TRUE(queue.push("0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the writer is awake and gathering
    for (std::size_t i = 1; i < lines; ++i) ASSERT_TRUE(queue.push(std::to_string(i)));
    {
      std::lock_guard lock(mu);
      if (hurry != Hurry::full_batch) {
        EXPECT_TRUE(written.empty()) << "the burst is written in one batch";
      }
    }
    auto done = std::async(std::launch::async, [&] {
      if (hurry == Hurry::drain) queue.drain();
      if (hurry == Hurry::stop) queue.stop();
      all_written.get_future().wait();
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the writer waited out its gathering";
    {
      std::lock_guard lock(mu);
      ASSERT_EQ(written.size(), lines);
      for (std::size_t i = 0; i < lines; ++i) EXPECT_EQ(written[i], std::to_string(i));
      written.clear();
    }
    if (hurry == Hurry::stop) continue;
    // After its batch the writer gathers again: a line then is taken without a wake-up, and a
    // drain hurries that gathering too.
    ASSERT_TRUE(queue.push("late"));
    auto late = std::async(std::launch::async, [&] { queue.drain(); });
    ASSERT_EQ(late.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the drain waited out the gathering";
    std::lock_guard lock(mu);
    EXPECT_EQ(written, std::vector<std::string>{"late"});
  }
}

// Other threads keep logging while one flushes, each batch slow to write: the flush returns
// once the lines queued before it are written, not only when the loggers pause long enough
// for the queue to run empty (under steady logging, never).
TEST(LogLineQueue, ADrainEndsWithItsOwnLinesWhileOthersKeepLogging) {
  std::atomic<bool> mine_written{false};
  LogLineQueue queue(
      100000, [&](std::string_view line) { if (line == "mine") mine_written = true; }, std::chrono::milliseconds(0),
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
  std::atomic<bool> logging{true};
  std::thread logger([&] {
    while (logging.load()) {
      queue.push("busy");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(queue.push("mine"));
  auto drained = std::async(std::launch::async, [&] {
    queue.drain();
    return mine_written.load();
  });
  const bool returned = drained.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  logging = false;
  logger.join();
  EXPECT_TRUE(returned) << "the drain waited for the other loggers to pause";
  EXPECT_TRUE(drained.get()) << "the drain returned before its line was written";
}

}  // namespace
}  // namespace wendro::daemon
