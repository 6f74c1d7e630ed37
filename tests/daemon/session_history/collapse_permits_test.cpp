// The collapse limit: with two permits a third collapse waits, without a thread, until one of
// the first two gives its permit back, and waiters are served in arrival order.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/session_history/collapse_permits.hpp"

namespace wendro::daemon::session_history {
namespace {

namespace asio = boost::asio;

TEST(CollapsePermits, AThirdCollapseWaitsForAPermitGivenBack) {
  // Polled, not run: the waiters' pending receives keep the context from running out of work.
  asio::io_context io;
  AsyncPermits permits(2);
  std::vector<std::optional<AsyncPermits::Permit>> held(4);
  std::vector<int> order;
  for (int i = 0; i < 4; ++i)
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      held[i].emplace(co_await permits.acquire());
      order.push_back(i);
    }, asio::detached);
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  EXPECT_EQ(permits.available(), 0u);

  held[0].reset();
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  held[1].reset();
  held[2].reset();
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(permits.available(), 1u);
  held[3].reset();
  EXPECT_EQ(permits.available(), 2u);
}

}  // namespace
}  // namespace wendro::daemon::session_history
