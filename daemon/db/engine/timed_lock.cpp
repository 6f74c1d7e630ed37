/*
 * Gives a slot's connection to one holder at a time and times both the wait and the hold, logging
 * those that reach the threshold. A guard released by an exception that began during its hold
 * poisons the slot, and later acquisitions fail.
 */
#include "daemon/db/engine/timed_lock.hpp"

#include <exception>

#include "daemon/db/engine/log.hpp"
#include "util/clock.hpp"

namespace wendro::db {

namespace {

class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::real().now_steady().time_since_epoch());
  }
};

std::chrono::nanoseconds elapsed(std::chrono::nanoseconds from, std::chrono::nanoseconds to) {
  return to > from ? to - from : std::chrono::nanoseconds(0);
}

std::string location_text(const std::source_location& loc) {
  return fmt::format("{}:{}:{}", loc.file_name(), loc.line(), loc.column());
}

}  // namespace

const MonotonicClock& steady_monotonic_clock() {
  static const SteadyClock clock;
  return clock;
}

Result<DbLockGuard> acquire_db_lock(LockSlot& slot, std::source_location caller) {
  const MonotonicClock& clock = slot.clock();
  auto start = clock.now();
  // Database calls run on blocking threads only, so a busy mutex is simply waited for.
  if (!slot.mutex_.try_lock()) slot.mutex_.lock();
  // Checked under the mutex: a failing holder sets the flag before it unlocks, so the next one in
  // sees it.
  if (slot.poisoned()) {
    slot.mutex_.unlock();
    return fail(kLockPoisoned);
  }
  auto waited = elapsed(start, clock.now());
  if (slot.observer_) slot.observer_(slot.observer_context_, waited);
  if (waited >= kSlowLockThreshold) {
    logger(kLockTarget).warn("slow database lock wait", {daemon::kv("caller", location_text(caller)), daemon::kv("waited_ms", whole_millis(waited))});
  }
  // The clock is read again so the hold excludes the wait and its logging.
  return DbLockGuard(slot, std::uncaught_exceptions(), caller, clock.now());
}

void DbLockGuard::release() {
  if (!slot_) return;
  auto held = elapsed(acquired_at_, slot_->clock().now());
  if (held >= kSlowLockThreshold) {
    logger(kLockTarget).warn("slow database lock hold", {daemon::kv("caller", location_text(caller_)), daemon::kv("held_ms", whole_millis(held))});
  }
  // Counts are compared because a guard taken by a destructor during unwinding starts at 1 and
  // ends at 1, which is no failure of its own.
  if (std::uncaught_exceptions() > unwinding_at_acquire_) slot_->poisoned_.store(true, std::memory_order_release);
  slot_->mutex_.unlock();
  slot_ = nullptr;
}

}  // namespace wendro::db
