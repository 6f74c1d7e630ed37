// The host stall probe counts the time its loop could not run work, and only that.

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "util/platform/stall_tracker.hpp"

namespace wendro::platform {
namespace {

using namespace std::chrono_literals;

TEST(StallTracker, CountsABlockedLoopAndNotAnIdleOne) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  StallTracker tracker(io.get_executor(), 20ms, 50ms);
  std::this_thread::sleep_for(200ms);  // the tracker measures real lateness: real time must pass
  const auto idle = tracker.accrued();
  EXPECT_LT(idle, 150ms);  // an idle loop accrues only what a loaded machine adds
  // The loop is busy for 400 ms: the probe waiting behind that work measures it.
  boost::asio::post(io, [] { std::this_thread::sleep_for(400ms); });
  std::this_thread::sleep_for(600ms);  // the blocked 400 ms and the probe after them
  const auto blocked = tracker.accrued();
  EXPECT_GE(blocked - idle, 250ms);
  EXPECT_LT(blocked - idle, 1000ms);
  EXPECT_GE(tracker.accrued(), blocked);  // never goes down
  tracker.stop();
  work.reset();
  runner.join();
}

TEST(StallTracker, StopsWhileItsLoopNeverAnswers) {
  boost::asio::io_context io;  // never run
  StallTracker tracker(io.get_executor(), 10ms, 5ms);
  std::this_thread::sleep_for(50ms);  // several real probe intervals pass unanswered
  tracker.stop();
  EXPECT_EQ(tracker.accrued(), 0ms);  // a probe still unanswered has added nothing yet
}

}  // namespace
}  // namespace wendro::platform
