/*
 * Gives each listener its own one-slot channel, which notify fills, so a notice sent before the
 * wait stays there until it is received. A listener is registered for one notice only; to wait for
 * another, call listen again.
 */
#include "util/async/change_signal.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"
#include "util/within.hpp"

namespace wendro::async {
namespace asio = boost::asio;

ChangeSignal::Listener ChangeSignal::listen(const asio::any_io_executor& executor) {
  auto channel = std::make_shared<Channel>(executor, 1);
  std::lock_guard lock(mutex_);
  // Listeners dropped without a notice are cleared out here, or they would pile up until the next
  // notify.
  std::erase_if(waiting_, [](auto& w) { return w.expired(); });
  waiting_.push_back(channel);
  return Listener(std::move(channel));
}

void ChangeSignal::notify() {
  std::vector<std::weak_ptr<Channel>> woken;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole list under the lock lets the sends run without holding it.
    woken.swap(waiting_);
  }
  for (auto& w : woken) {
    if (auto channel = w.lock()) channel->try_send(boost::system::error_code{});
  }
}

namespace {

asio::awaitable<bool> receive(std::shared_ptr<boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>> channel) {
  boost::system::error_code ec;
  co_await channel->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  co_return true;
}

}  // namespace

asio::awaitable<bool> ChangeSignal::Listener::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) co_return co_await receive(channel_);
  auto receive_arg = receive(channel_);
  auto woke = co_await within(*deadline - Clock::real().now_steady(), std::move(receive_arg));
  co_return woke.has_value();
}

}  // namespace wendro::async
