#pragma once
// A notification that wakes every waiting task at once. A waiter first takes a Listener, then
// checks the state it cares about, then waits: a notification given after listen() is never
// lost, however late the wait begins. Notifying is safe from any thread.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace wendro::async {

class ChangeSignal {
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

 public:
  class Listener {
   public:
    // Returns when notified (true) or when the deadline passed (false).
    boost::asio::awaitable<bool> wait(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

   private:
    friend class ChangeSignal;
    explicit Listener(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<Channel> channel_;
  };

  Listener listen(const boost::asio::any_io_executor& executor);
  void notify();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Channel>> waiting_;
};

}  // namespace wendro::async
