#pragma once
// A counting limit that coroutines wait on without holding a thread: a waiter is suspended
// until a permit is given back, and is then handed that permit. Screen collapses take one
// before they go to the blocking pool, so that requests waiting for a permit never occupy
// blocking threads.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace wendro::daemon::session_history {

class AsyncPermits {
 public:
  explicit AsyncPermits(std::size_t count) : free_(count) {}
  AsyncPermits(const AsyncPermits&) = delete;
  AsyncPermits& operator=(const AsyncPermits&) = delete;

  // Gives its permit back when it goes.
  class Permit {
   public:
    explicit Permit(AsyncPermits* owner) : owner_(owner) {}
    Permit(Permit&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (owner_) owner_->release();
    }

   private:
    AsyncPermits* owner_;
  };

  // Waits, first come first served, until a permit is free.
  boost::asio::awaitable<Permit> acquire();
  std::size_t available() const;

 private:
  using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  void release();
  // Takes a free permit (true), or queues the waiter (false). Locks are never held across a
  // suspension.
  bool take_or_queue(const std::shared_ptr<Wake>& wake);

  mutable std::mutex mutex_;
  std::size_t free_;
  std::deque<std::shared_ptr<Wake>> waiters_;
};

}  // namespace wendro::daemon::session_history
