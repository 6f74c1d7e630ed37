#pragma once
// The daemon-wide bound on bytes queued for clients. Each connection's writer bounds its own
// queue; this bounds their sum, so that many slow readers together cannot take the machine's
// memory. When the sum passes the limit, the connections with the longest queues (the slowest
// readers) are told to close, as many as it takes to come back under it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace wendro::daemon::server {

inline constexpr std::uint64_t kMaxDaemonQueuedBytes = 1u << 30;

class OutboundBudget : public std::enable_shared_from_this<OutboundBudget> {
 public:
  explicit OutboundBudget(std::uint64_t limit = kMaxDaemonQueuedBytes) : limit_(limit) {}

  // One connection's part. `evict` runs at most once, on the thread whose update passed the
  // limit, outside the budget's lock and possibly after the share is gone: it must hand the
  // close to the connection's own thread and hold nothing it does not own.
  class Share {
   public:
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    // The connection's queued bytes now.
    void update(std::uint64_t queued);

   private:
    friend class OutboundBudget;
    Share(std::shared_ptr<OutboundBudget> budget, std::function<void()> evict)
        : budget_(std::move(budget)), evict_(std::move(evict)) {}
    std::shared_ptr<OutboundBudget> budget_;
    std::function<void()> evict_;
    std::uint64_t queued_ = 0;  // under the budget's lock
    std::uint64_t reported_ = 0;  // the last update's figure, on the connection's thread
    bool evicted_ = false;      // under the budget's lock
  };

  std::unique_ptr<Share> join(std::function<void()> evict);
  // The bytes queued over every connection.
  std::uint64_t total() const;
  std::uint64_t limit() const { return limit_; }

 private:
  void change(Share& share, std::uint64_t queued);
  void leave(Share& share);

  const std::uint64_t limit_;
  mutable std::mutex mu_;
  std::uint64_t total_ = 0;
  std::uint64_t evicted_bytes_ = 0;  // queued by connections told to close: on its way out
  std::vector<Share*> shares_;
};

}  // namespace wendro::daemon::server
