#include "tests/support/eventually.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::test_support {

namespace {
// Short first intervals answer a quick condition quickly; the cap keeps a slow one from
// costing more than a small share of a loaded machine.
constexpr std::chrono::milliseconds kFirstInterval{1};
constexpr std::chrono::milliseconds kLongestInterval{50};
}  // namespace

::testing::AssertionResult eventually(const std::function<bool()>& holds, std::chrono::milliseconds budget,
                                      std::string_view what, const std::function<std::string()>& seen) {
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + budget;
  std::chrono::milliseconds interval = kFirstInterval;
  for (;;) {
    if (holds()) return ::testing::AssertionSuccess();
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    // The spacing of the looks: what is waited for announces nothing.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(interval, end - now));
    interval = std::min(interval * 2, kLongestInterval);
  }
  auto failure = ::testing::AssertionFailure() << "waited " << budget.count() << " ms for " << what;
  if (seen) failure << "; saw: " << seen();
  return failure;
}

boost::asio::awaitable<bool> eventually_on_loop(std::function<bool()> holds, std::chrono::milliseconds budget) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto end = std::chrono::steady_clock::now() + budget;
  std::chrono::milliseconds interval = kFirstInterval;
  for (;;) {
    if (holds()) co_return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) co_return false;
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(interval, end - now));
    co_await timer.async_wait(boost::asio::use_awaitable);
    interval = std::min(interval * 2, kLongestInterval);
  }
}

}  // namespace wendro::test_support
