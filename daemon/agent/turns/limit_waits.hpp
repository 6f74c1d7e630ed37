#pragma once
// The recovery tasks' abort handles, and the agents whose recovery waits for a usage limit to
// reset. A stop, an interrupt or a new message ends such a wait: the waiting task then writes
// nothing more and sends nothing.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include "util/clock.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

// One recovery task's abort handle: a flag the task reads after each wait, and the signal that
// ends a wait in progress. The task runs on the handle's strand, where the signal is emitted.
class RecoveryAbort : public std::enable_shared_from_this<RecoveryAbort> {
 public:
  explicit RecoveryAbort(const boost::asio::any_io_executor& executor);

  const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }
  // Raises the flag and ends the wait in progress, from any thread.
  void abort();
  bool aborted() const { return aborted_.load(); }
  // Waits `delay` on `clock` (from a coroutine on the strand); false when aborted first.
  boost::asio::awaitable<bool> wait(Clock& clock, std::chrono::milliseconds delay);

 private:
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::cancellation_signal signal_;  // touched on the strand only
  std::atomic<bool> aborted_{false};
};

// The usage-limit waits by agent, at most one each; the mutex is held for single operations.
class LimitWaits {
 public:
  // Registers the agent's wait; an older one of the same agent is aborted and replaced.
  void add(const Uuid& agent_id, std::shared_ptr<RecoveryAbort> wait);
  // Removes and aborts the agent's wait; whether there was one.
  bool cancel(const Uuid& agent_id);
  bool pending(const Uuid& agent_id) const;
  // The wait ended by itself: removed when it is still the agent's.
  void finished(const Uuid& agent_id, const RecoveryAbort* wait);

 private:
  mutable std::mutex mutex_;
  std::map<Uuid, std::shared_ptr<RecoveryAbort>> waits_;
};

}  // namespace wendro::daemon::agent
