#include "util/async/change_signal.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::async {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

ChangeSignal::Listener ChangeSignal::listen(const asio::any_io_executor& executor) {
  auto channel = std::make_shared<Channel>(executor, 1);
  std::lock_guard lock(mutex_);
  std::erase_if(waiting_, [](auto& w) { return w.expired(); });
  waiting_.push_back(channel);
  return Listener(std::move(channel));
}

void ChangeSignal::notify() {
  std::vector<std::weak_ptr<Channel>> woken;
  {
    std::lock_guard lock(mutex_);
    woken.swap(waiting_);
  }
  for (auto& w : woken) {
    if (auto channel = w.lock()) channel->try_send(boost::system::error_code{});
  }
}

asio::awaitable<bool> ChangeSignal::Listener::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
  boost::system::error_code ec;
  if (!deadline) {
    co_await channel_->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    co_return true;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
  auto woke = co_await (channel_->async_receive(asio::redirect_error(asio::use_awaitable, ec)) ||
                        timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  co_return woke.index() == 0;
}

}  // namespace wendro::async
