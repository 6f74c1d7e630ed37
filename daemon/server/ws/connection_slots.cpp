/*
 * Caps open connections by evicting the longest waiter when a new one arrives at the cap. open()
 * adds a slot, waiting() marks when it may be evicted, and sweep() closes those past their
 * deadline. Closing only invokes the slot's callback: the slot stays listed, and its raw pointer
 * must stay valid, until release() removes it.
 */
#include "daemon/server/ws/connection_slots.hpp"

#include <chrono>

#include "util/clock.hpp"

namespace wendro::daemon::server {

namespace {
std::int64_t now_ticks() { return wendro::Clock::real().now_steady().time_since_epoch().count(); }
}  // namespace

void ConnectionSlots::Slot::waiting(bool yes) {
  if (yes) since_.store(now_ticks(), std::memory_order_relaxed);
  waiting_.store(yes, std::memory_order_relaxed);
}

std::shared_ptr<ConnectionSlots::Slot> ConnectionSlots::open(std::function<void()> close,
                                                             std::shared_ptr<Deadline> deadline) {
  auto slot = std::make_shared<Slot>();
  bool first = false;
  {
    std::lock_guard lock(mu_);
    // Connections already told to close still hold their files for a moment; they are not
    // counted twice.
    if (slots_.size() - evicting_ >= cap_ && !evict_longest_waiting()) return nullptr;
    slot->close_ = std::move(close);
    slot->deadline_ = std::move(deadline);
    // A slot begins as waiting, so a time left at 0 would make it look like the oldest and be
    // evicted first.
    slot->since_.store(now_ticks(), std::memory_order_relaxed);
    slot->index_ = slots_.size();
    first = slots_.empty();
    slots_.push_back(slot.get());
  }
  // Runs after the lock is gone, so the callback may use this object without deadlocking.
  if (first && on_first_open_) on_first_open_();
  return slot;
}

void ConnectionSlots::release(Slot& slot) {
  std::lock_guard lock(mu_);
  if (slot.evicted_) --evicting_;
  // The last slot fills the gap, so removal needs no search: releasing index 0 of three moves
  // index 2 there.
  Slot* last = slots_.back();
  slots_[slot.index_] = last;
  last->index_ = slot.index_;
  slots_.pop_back();
}

std::size_t ConnectionSlots::open_count() const {
  std::lock_guard lock(mu_);
  return slots_.size();
}

void ConnectionSlots::sweep() {
  const auto now = Deadline::ticks(wendro::Clock::real().now_steady());
  std::lock_guard lock(mu_);
  for (Slot* s : slots_) {
    auto at = s->deadline_->at.load(std::memory_order_relaxed);
    // Zero means no deadline is set.
    if (at == 0 || at > now) continue;
    // Once: the stream sets a new deadline only after what it waited for has ended.
    s->deadline_->at.compare_exchange_strong(at, 0, std::memory_order_relaxed);
    s->close_();
  }
}

bool ConnectionSlots::free_one() {
  std::lock_guard lock(mu_);
  return evict_longest_waiting();
}

bool ConnectionSlots::evict_longest_waiting() {
  Slot* oldest = nullptr;
  std::int64_t oldest_since = 0;
  for (Slot* s : slots_) {
    if (s->evicted_ || !s->waiting_.load(std::memory_order_relaxed)) continue;
    auto since = s->since_.load(std::memory_order_relaxed);
    if (!oldest || since < oldest_since) {
      oldest = s;
      oldest_since = since;
    }
  }
  if (!oldest) return false;
  // The mark prevents a second pick; with a cap of 2, three listed slots of which one is evicting
  // count as two.
  oldest->evicted_ = true;
  ++evicting_;
  oldest->close_();
  return true;
}

}  // namespace wendro::daemon::server
