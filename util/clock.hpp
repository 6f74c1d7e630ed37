#pragma once
// The one source of time: every timeout, back-off, lease, expiry and tick reads the time and
// waits through a Clock, so that tests can drive those rules with a TestClock instead of sleeping.
//
// Two times: system time (wall clock, for timestamps and expiry dates that are stored or sent)
// and steady time (monotonic, for durations, deadlines and timers).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace wendro {

class Timer;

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
  boost::asio::awaitable<void> wait_until(SteadyTime deadline);
  boost::asio::awaitable<void> wait_for(Duration d) { return wait_until(now_steady() + d); }

  // The process-wide real clock.
  static Clock& real();

  // What a Timer shares with its clock. Everything here is touched on the timer's executor only.
  struct TimerState {
    template <typename ExecutorOrContext>
    explicit TimerState(ExecutorOrContext&& ex) : inner(std::forward<ExecutorOrContext>(ex), SteadyTime::max()) {}
    boost::asio::steady_timer inner;      // the asio timer every wait goes through
    SteadyTime deadline = SteadyTime::max();
    std::uint64_t generation = 0;         // bumped at every new expiry
    std::uint64_t fired = 0;              // the generation a test clock declared expired
  };

 protected:
  friend class Timer;
  template <typename Handler>
  friend struct TimerWaitHandler;
  // A new expiry for the timer. The real clock hands it to asio; a test clock keeps it and
  // expires the timer when advanced to it.
  virtual void arm(const std::shared_ptr<TimerState>& state) = 0;
  // The timer is going away, or one of its waits began or ended (test clocks count waiters).
  virtual void disarm(TimerState&) {}
  virtual void wait_started(TimerState&) {}
  virtual void wait_ended(TimerState&) {}
};

// A wait that completes when a test clock declared its timer expired reports success, as a
// steady_timer that reached its expiry does; every association of the caller's handler (executor,
// cancellation slot, allocator) is kept.
template <typename Handler>
struct TimerWaitHandler {
  std::weak_ptr<Clock::TimerState> state;
  std::uint64_t generation;
  Clock* clock;
  Handler handler;

  void operator()(boost::system::error_code ec) {
    if (auto s = state.lock()) {
      clock->wait_ended(*s);
      if (ec == boost::asio::error::operation_aborted && s->fired == generation) ec = {};
    }
    std::move(handler)(ec);
  }
};

// The timer of the daemon: a steady timer whose expiry is measured on a Clock, so a test clock
// drives it. Used as a steady_timer is: expires_at / expires_after, async_wait, cancel; a timer
// that should never fire on its own (a wake-up signal) is set to SteadyTime::max() and cancelled.
// Like an asio timer it is used from its executor only; destroying it cancels its waits. Its
// clock must outlive it.
class Timer {
 public:
  using time_point = Clock::SteadyTime;
  using duration = Clock::Duration;

  template <typename ExecutorOrContext>
  explicit Timer(ExecutorOrContext&& ex, Clock& clock = Clock::real())
      : clock_(&clock), state_(std::make_shared<Clock::TimerState>(std::forward<ExecutorOrContext>(ex))) {}
  template <typename ExecutorOrContext>
  Timer(ExecutorOrContext&& ex, time_point expiry, Clock& clock = Clock::real()) : Timer(ex, clock) {
    expires_at(expiry);
  }
  template <typename ExecutorOrContext>
  Timer(ExecutorOrContext&& ex, duration after, Clock& clock = Clock::real()) : Timer(ex, clock) {
    expires_after(after);
  }
  Timer(Timer&& other) noexcept : clock_(other.clock_), state_(std::move(other.state_)) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer& operator=(Timer&&) = delete;
  ~Timer();

  // Cancels pending waits, as asio does, and sets the new expiry.
  void expires_at(time_point t);
  void expires_after(duration d) { expires_at(saturating_add(clock_->now_steady(), d)); }
  time_point expiry() const { return state_->deadline; }
  // Completes pending waits with operation_aborted; returns how many.
  std::size_t cancel() { return state_->inner.cancel(); }
  auto get_executor() { return state_->inner.get_executor(); }
  Clock& clock() const { return *clock_; }

  template <typename Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [](auto handler, Clock* clock, std::shared_ptr<Clock::TimerState> state) {
          clock->wait_started(*state);
          using H = std::decay_t<decltype(handler)>;
          state->inner.async_wait(TimerWaitHandler<H>{state, state->generation, clock, std::move(handler)});
        },
        token, clock_, state_);
  }

 private:
  static time_point saturating_add(time_point t, duration d) {
    return d >= time_point::max() - t ? time_point::max() : t + d;
  }
  Clock* clock_;
  std::shared_ptr<Clock::TimerState> state_;
};

// The real clock: std::chrono clocks and asio steady timers.
class RealClock final : public Clock {
 public:
  SystemTime now_system() const override { return std::chrono::system_clock::now(); }
  SteadyTime now_steady() const override { return std::chrono::steady_clock::now(); }

 protected:
  void arm(const std::shared_ptr<TimerState>& state) override { state->inner.expires_at(state->deadline); }
};

// A clock that moves only when a test advances it. Waiters whose deadline is reached are resumed
// through their own executor; run the io_context on one thread (or the waiters on one strand).
class TestClock final : public Clock {
 public:
  // Starts at an arbitrary fixed system time (2026-01-01T00:00:00Z) and steady time.
  TestClock();

  SystemTime now_system() const override;
  SteadyTime now_steady() const override;

  // Moves both times forward and resumes every waiter whose deadline is now reached.
  void advance(Duration d);
  // Sets the system time only (a wall-clock jump); steady time and waiters are untouched.
  void set_system(SystemTime t);
  // How many waits on this clock's timers are pending (timers set to never expire not counted).
  std::size_t waiters() const;
  // How many of those waits end exactly at `deadline`: a test that computes when a wait it
  // started must end can tell that the wait is armed before it advances past it.
  std::size_t waiters_due_at(SteadyTime deadline) const;
  // The earliest deadline still waited for, so a test can advance exactly to it.
  std::optional<SteadyTime> next_deadline() const;

 protected:
  void arm(const std::shared_ptr<TimerState>& state) override;
  void disarm(TimerState& state) override;
  void wait_started(TimerState& state) override;
  void wait_ended(TimerState& state) override;

 private:
  // A timer with an expiry not yet reached. The executor is kept so that expiring it never
  // touches the timer from the advancing thread.
  struct Armed {
    const TimerState* key;
    std::weak_ptr<TimerState> state;
    boost::asio::any_io_executor executor;
    SteadyTime deadline;
    std::uint64_t generation;
    int waits = 0;
  };
  mutable std::mutex mutex_;
  SystemTime system_;
  SteadyTime steady_;
  std::vector<Armed> armed_;
  std::vector<std::pair<const TimerState*, int>> waits_;  // pending waits per timer

  std::size_t count_waits(const std::optional<SteadyTime>& deadline) const;  // mutex_ held
};

}  // namespace wendro

namespace boost::asio {
// Keeps the caller's associations (executor, cancellation slot, allocator) through the wrapper.
template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct associator<Associator, ::wendro::TimerWaitHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const ::wendro::TimerWaitHandler<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const ::wendro::TimerWaitHandler<Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};
}  // namespace boost::asio
