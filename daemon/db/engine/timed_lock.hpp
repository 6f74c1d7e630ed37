#pragma once
// The only way to a database connection: a mutex per connection that reports slow waits and
// holds, and refuses a connection whose previous holder failed while holding it.

#include <atomic>
#include <chrono>
#include <mutex>
#include <source_location>

#include "daemon/db/engine/monotonic_clock.hpp"
#include "daemon/db/engine/sql.hpp"
#include "util/error.hpp"

namespace wendro::db {

// Waits and holds of this length or more are reported.
inline constexpr std::chrono::nanoseconds kSlowLockThreshold = std::chrono::milliseconds(500);
inline constexpr const char* kLockPoisoned = "database mutex poisoned";

class DbLockGuard;
class LockSlot;
Result<DbLockGuard> acquire_db_lock(LockSlot& slot, std::source_location caller);

// One connection with its mutex and poisoned flag.
class LockSlot {
 public:
  explicit LockSlot(Connection conn, const MonotonicClock& clock = steady_monotonic_clock())
      : conn_(std::move(conn)), clock_(&clock) {}
  LockSlot(const LockSlot&) = delete;
  LockSlot& operator=(const LockSlot&) = delete;

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  const MonotonicClock& clock() const { return *clock_; }
  void set_clock(const MonotonicClock& clock) { clock_ = &clock; }

  // Told every wait (also short ones) while set; for measurements, not for the daemon.
  using WaitObserver = void (*)(void* context, std::chrono::nanoseconds waited);
  void set_wait_observer(WaitObserver observer, void* context) {
    observer_context_ = context;
    observer_ = observer;
  }

 private:
  friend class DbLockGuard;
  friend Result<DbLockGuard> acquire_db_lock(LockSlot&, std::source_location);
  Connection conn_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  const MonotonicClock* clock_;
  WaitObserver observer_ = nullptr;
  void* observer_context_ = nullptr;
};

// Holds one connection; released (and reported) when it goes out of scope.
class DbLockGuard {
 public:
  DbLockGuard(DbLockGuard&& o) noexcept
      : slot_(std::exchange(o.slot_, nullptr)), unwinding_at_acquire_(o.unwinding_at_acquire_),
        caller_(o.caller_), acquired_at_(o.acquired_at_) {}
  DbLockGuard& operator=(DbLockGuard&&) = delete;
  DbLockGuard(const DbLockGuard&) = delete;
  ~DbLockGuard() { release(); }

  Connection& conn() const { return slot_->conn_; }
  Connection* operator->() const { return &slot_->conn_; }
  const std::source_location& caller() const { return caller_; }

 private:
  friend Result<DbLockGuard> acquire_db_lock(LockSlot&, std::source_location);
  DbLockGuard(LockSlot& slot, int unwinding, std::source_location caller, std::chrono::nanoseconds at)
      : slot_(&slot), unwinding_at_acquire_(unwinding), caller_(caller), acquired_at_(at) {}
  void release();

  LockSlot* slot_;
  int unwinding_at_acquire_;
  std::source_location caller_;
  std::chrono::nanoseconds acquired_at_;
};

// Takes the slot's connection, waiting as long as needed. Fails with "database mutex
// poisoned" (the mutex is released again) when an earlier holder failed while holding it.
Result<DbLockGuard> acquire_db_lock(LockSlot& slot, std::source_location caller);
inline Result<DbLockGuard> lock_db(LockSlot& slot, std::source_location caller = std::source_location::current()) {
  return acquire_db_lock(slot, caller);
}

// Whole milliseconds of a duration, truncated.
inline std::uint64_t whole_millis(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace wendro::db
