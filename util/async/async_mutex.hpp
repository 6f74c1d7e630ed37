#pragma once
// A mutex for coroutines: one token in a channel of capacity one. A coroutine that waits for it
// holds no thread, so long work behind it (a blocking pass on a pool) does not tie up others.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace wendro::async {

class AsyncMutex {
  struct Channel;  // defined in async_mutex.cpp, the one file that uses it

 public:
  explicit AsyncMutex(const boost::asio::any_io_executor& executor);
  ~AsyncMutex();
  boost::asio::awaitable<void> lock();
  void unlock();

 private:
  std::unique_ptr<Channel> tokens_;
};

// Holds an AsyncMutex from `acquire` until it goes out of scope.
class AsyncLockGuard {
 public:
  static boost::asio::awaitable<AsyncLockGuard> acquire(const std::shared_ptr<AsyncMutex>& mutex);
  AsyncLockGuard(AsyncLockGuard&& other) noexcept : mutex_(std::move(other.mutex_)) {}
  AsyncLockGuard& operator=(AsyncLockGuard&&) = delete;
  ~AsyncLockGuard();

 private:
  explicit AsyncLockGuard(std::shared_ptr<AsyncMutex> mutex) : mutex_(std::move(mutex)) {}
  std::shared_ptr<AsyncMutex> mutex_;
};

}  // namespace wendro::async
