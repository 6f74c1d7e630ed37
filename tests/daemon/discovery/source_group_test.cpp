#include "daemon/discovery/task_groups/source_group.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace wendro::daemon::discovery {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Waits `wait` (ends early and normally when cancelled), then throws when told to.
asio::awaitable<void> source(std::chrono::milliseconds wait, bool throws, bool& ended) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  ended = true;
  if (throws) throw std::runtime_error("source failed");
}

// The first failure cancels the slow source; the errors come back in the order the tasks were
// given, none for the ones that ended normally.
TEST(SourceGroup, TheFirstFailureCancelsTheOthersAndErrorsKeepTheirOrder) {
  bool quick = false, failing = false, slow = false;
  asio::io_context io;
  std::vector<asio::awaitable<void>> tasks;
  tasks.push_back(source(0ms, false, quick));
  tasks.push_back(source(5ms, true, failing));
  tasks.push_back(source(10s, false, slow));
  const auto started = std::chrono::steady_clock::now();
  auto done = asio::co_spawn(io, run_until_first_error(std::move(tasks)), asio::use_future);
  io.run();
  auto errors = done.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_FALSE(errors[0]);
  ASSERT_TRUE(errors[1]);
  EXPECT_THROW(std::rethrow_exception(errors[1]), std::runtime_error);
  EXPECT_FALSE(errors[2]);
  EXPECT_TRUE(quick && failing && slow);
}

}  // namespace
}  // namespace wendro::daemon::discovery
