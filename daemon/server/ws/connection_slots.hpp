#pragma once
// The open client connections counted against the cap. At the cap a new connection takes the
// slot of the one that has waited longest for a request (idle on keep-alive, or still sending
// its header), so that a crowd of idle or slow clients cannot shut out a new one; only when
// every connection is inside an exchange is the new one refused.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "daemon/server/ws/socket_stream.hpp"

namespace wendro::daemon::server {

class ConnectionSlots {
 public:
  class Slot {
   public:
    // Waiting for a request (from the end of a response, or the accept, to a whole header),
    // or inside an exchange.
    void waiting(bool yes);

   private:
    friend class ConnectionSlots;
    std::function<void()> close_;  // posts the close onto the connection's strand
    std::shared_ptr<Deadline> deadline_;
    std::atomic<bool> waiting_{true};
    std::atomic<std::int64_t> since_{0};  // when the wait began (steady clock ticks)
    std::size_t index_ = 0;               // in slots_, under the mutex
    bool evicted_ = false;                // under the mutex
  };

  explicit ConnectionSlots(std::size_t cap) : cap_(cap) {}
  std::size_t cap() const { return cap_; }
  // Called (outside the lock) when a slot opens while none was open: what sleeps while there is
  // no connection is woken by it. Set before the first open.
  void on_first_open(std::function<void()> wake) { on_first_open_ = std::move(wake); }

  // A slot for a new connection whose stream keeps `deadline`, freeing one at the cap; none
  // when every slot holds a connection inside an exchange. The slot leaves with release().
  std::shared_ptr<Slot> open(std::function<void()> close, std::shared_ptr<Deadline> deadline);
  // Closes every connection whose deadline has passed.
  void sweep();
  void release(Slot& slot);
  std::size_t open_count() const;
  // Closes the connection that has waited longest for a request, to free its file when the
  // process has none left; false when none is waiting.
  bool free_one();

 private:
  bool evict_longest_waiting();  // under the mutex

  const std::size_t cap_;
  std::function<void()> on_first_open_;
  mutable std::mutex mu_;
  std::vector<Slot*> slots_;
  std::size_t evicting_ = 0;  // evicted, not yet released
};

}  // namespace wendro::daemon::server
