/*
 * Hands a single token round through a channel: lock receives it, unlock sends it back, and a
 * guard from acquire does so in its destructor.
 */
#include "util/async/async_mutex.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::async {

struct AsyncMutex::Channel : boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> {
  using basic_concurrent_channel::basic_concurrent_channel;
};

AsyncMutex::AsyncMutex(const boost::asio::any_io_executor& executor) : tokens_(std::make_unique<Channel>(executor, 1)) {
  // Without this first token the first lock would wait forever.
  tokens_->try_send(boost::system::error_code{});
}

AsyncMutex::~AsyncMutex() = default;

boost::asio::awaitable<void> AsyncMutex::lock() { co_await tokens_->async_receive(boost::asio::use_awaitable); }

void AsyncMutex::unlock() { tokens_->try_send(boost::system::error_code{}); }

boost::asio::awaitable<AsyncLockGuard> AsyncLockGuard::acquire(const std::shared_ptr<AsyncMutex>& mutex) {
  co_await mutex->lock();
  co_return AsyncLockGuard(mutex);
}

AsyncLockGuard::~AsyncLockGuard() {
  // A moved-from guard holds null, so each lock is released once.
  if (mutex_) mutex_->unlock();
}

}  // namespace wendro::async
