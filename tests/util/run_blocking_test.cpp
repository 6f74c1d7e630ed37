#include "util/run_blocking.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace wendro {
namespace {

TEST(RunBlocking, CallRunsOnThePoolAndResumesOnTheLoop) {
  boost::asio::io_context loop;
  boost::asio::thread_pool pool(2);
  std::thread::id loop_thread = std::this_thread::get_id(), call_thread, resumed_thread;
  std::optional<std::string> got;
  boost::asio::co_spawn(
      loop,
      [&]() -> boost::asio::awaitable<void> {
        got = co_await run_blocking(pool, [&] {
          call_thread = std::this_thread::get_id();
          return std::string("done");
        });
        resumed_thread = std::this_thread::get_id();
      },
      boost::asio::detached);
  loop.run();
  pool.join();
  EXPECT_EQ(got, "done");
  EXPECT_NE(call_thread, loop_thread);
  EXPECT_EQ(resumed_thread, loop_thread);
}

// A throwing call must not end the process from the pool's thread: the caller gets the
// exception, on its own loop.
TEST(RunBlocking, ExceptionOfTheCallReachesTheCaller) {
  boost::asio::io_context loop;
  boost::asio::thread_pool pool(1);
  std::thread::id loop_thread = std::this_thread::get_id(), caught_thread;
  std::string caught;
  boost::asio::co_spawn(
      loop,
      [&]() -> boost::asio::awaitable<void> {
        try {
          co_await run_blocking(pool, []() -> int { throw std::runtime_error("disk gone"); });
        } catch (const std::runtime_error& e) {
          caught = e.what();
          caught_thread = std::this_thread::get_id();
        }
      },
      boost::asio::detached);
  loop.run();
  pool.join();
  EXPECT_EQ(caught, "disk gone");
  EXPECT_EQ(caught_thread, loop_thread);
}

}  // namespace
}  // namespace wendro
