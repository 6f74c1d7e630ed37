#include "daemon/core/timed_receive.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::daemon {

boost::asio::awaitable<void> wait_until(Timer& timer, std::chrono::steady_clock::time_point deadline) {
  timer.expires_at(deadline);
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace wendro::daemon
