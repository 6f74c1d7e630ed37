/*
 * Lets a recovery task sleep until a limit resets and lets other threads end that sleep early.
 * RecoveryAbort pairs a flag, which is remembered, with a signal, which only reaches a wait in
 * progress. LimitWaits maps each agent to its current handle and calls abort after releasing its
 * mutex.
 */
#include "daemon/agent/turns/limit_waits.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::daemon::agent {

namespace asio = boost::asio;

RecoveryAbort::RecoveryAbort(const asio::any_io_executor& executor) : strand_(asio::make_strand(executor)) {}

void RecoveryAbort::abort() {
  // The flag is set before the signal is posted, so an abort that comes between two waits is still
  // seen by the next one. shared_from_this needs the handle to be owned by a shared_ptr, and keeps
  // it alive until the signal is emitted.
  aborted_.store(true);
  asio::post(strand_, [self = shared_from_this()] { self->signal_.emit(asio::cancellation_type::all); });
}

asio::awaitable<bool> RecoveryAbort::wait(Clock& clock, std::chrono::milliseconds delay) {
  if (aborted()) co_return false;
  try {
    // The wait runs as a task of its own so that the signal's slot reaches it.
    auto wait_for_arg = clock.wait_for(delay);
    co_await asio::co_spawn(strand_, std::move(wait_for_arg), asio::bind_cancellation_slot(signal_.slot(), asio::use_awaitable));
  } catch (const boost::system::system_error&) {
    co_return false;
  }
  // Checked again because the delay may have run out just as the abort came.
  co_return !aborted();
}

void LimitWaits::add(const Uuid& agent_id, std::shared_ptr<RecoveryAbort> wait) {
  std::shared_ptr<RecoveryAbort> older;
  {
    std::lock_guard lock(mutex_);
    auto& slot = waits_[agent_id];
    older = std::exchange(slot, std::move(wait));
  }
  if (older) older->abort();
}

bool LimitWaits::cancel(const Uuid& agent_id) {
  std::shared_ptr<RecoveryAbort> wait;
  {
    std::lock_guard lock(mutex_);
    auto it = waits_.find(agent_id);
    if (it == waits_.end()) return false;
    wait = std::move(it->second);
    // Erased before the abort, so the ending task's own call to finished finds nothing of its own
    // to remove.
    waits_.erase(it);
  }
  wait->abort();
  return true;
}

bool LimitWaits::pending(const Uuid& agent_id) const {
  std::lock_guard lock(mutex_);
  return waits_.contains(agent_id);
}

void LimitWaits::finished(const Uuid& agent_id, const RecoveryAbort* wait) {
  std::lock_guard lock(mutex_);
  // The pointer comparison keeps a replaced task, ending late, from removing the wait that took
  // its place.
  if (auto it = waits_.find(agent_id); it != waits_.end() && it->second.get() == wait) waits_.erase(it);
}

}  // namespace wendro::daemon::agent
