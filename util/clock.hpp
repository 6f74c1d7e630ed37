#pragma once
// The one source of time: every timeout, back-off, lease, expiry and tick reads the time and
// waits through a Clock, so that tests can drive those rules with a TestClock instead of sleeping.
//
// Two times: system time (wall clock, for timestamps and expiry dates that are stored or sent)
// and steady time (monotonic, for durations, deadlines and timers).

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace wendro {

class Clock {
 public:
  using SystemTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  virtual SystemTime now_system() const = 0;
  virtual SteadyTime now_steady() const = 0;

  // Suspends the calling coroutine until steady time reaches `deadline`. Cancellable through the
  // coroutine's cancellation slot (for example `wait_for(..) || other()`), in which case it
  // throws boost::system::system_error with operation_aborted, as a steady_timer wait does.
  virtual boost::asio::awaitable<void> wait_until(SteadyTime deadline) = 0;
  boost::asio::awaitable<void> wait_for(Duration d) { return wait_until(now_steady() + d); }

  // The process-wide real clock.
  static Clock& real();
};

// The real clock: std::chrono clocks and asio steady timers.
class RealClock final : public Clock {
 public:
  SystemTime now_system() const override { return std::chrono::system_clock::now(); }
  SteadyTime now_steady() const override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> wait_until(SteadyTime deadline) override;
};

// A clock that moves only when a test advances it. Waiters whose deadline is reached are resumed
// through their own executor; run the io_context on one thread (or the waiters on one strand).
class TestClock final : public Clock {
 public:
  // Starts at an arbitrary fixed system time (2026-01-01T00:00:00Z) and steady time.
  TestClock();

  SystemTime now_system() const override;
  SteadyTime now_steady() const override;
  boost::asio::awaitable<void> wait_until(SteadyTime deadline) override;

  // Moves both times forward and resumes every waiter whose deadline is now reached.
  void advance(Duration d);
  // Sets the system time only (a wall-clock jump); steady time and waiters are untouched.
  void set_system(SystemTime t);
  // How many coroutines are waiting on this clock.
  std::size_t waiters() const;
  // The earliest deadline still waited for, so a test can advance exactly to it.
  std::optional<SteadyTime> next_deadline() const;

 private:
  struct Waiter;
  mutable std::mutex mutex_;
  SystemTime system_;
  SteadyTime steady_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace wendro
