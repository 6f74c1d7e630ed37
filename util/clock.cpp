/*
 * Provides the shared real clock, the timer operations common to all clocks, and a test clock that
 * moves only when told to. TestClock keeps the armed timers and the number of waits on each under
 * one mutex. advance moves the time, takes out the timers it has reached and posts their wake-ups
 * to their own executors. A generation number, raised whenever a timer gets a new expiry, makes
 * wake-ups for an older expiry void.
 */
#include "util/clock.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro {
namespace asio = boost::asio;

Clock& Clock::real() {
  static RealClock clock;
  return clock;
}

asio::awaitable<void> Clock::wait_until(SteadyTime deadline) {
  Timer timer(co_await asio::this_coro::executor, deadline, *this);
  co_await timer.async_wait(asio::use_awaitable);
}

Timer::~Timer() {
  if (!state_) return;  // moved from
  clock_->disarm(*state_);
  state_->inner.cancel();
}

void Timer::expires_at(time_point t) {
  state_->deadline = t;
  // Raised before arming, so the entry stored by arm carries the new number and a wake-up already
  // posted for the old expiry no longer matches.
  ++state_->generation;
  clock_->arm(state_);
}

TestClock::TestClock()
    : system_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}),
      steady_(std::chrono::hours(1000)) {}

Clock::SystemTime TestClock::now_system() const {
  std::lock_guard lock(mutex_);
  return system_;
}

Clock::SteadyTime TestClock::now_steady() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

// Moves the wall clock alone. Deadlines are steady times, so no timer fires.
void TestClock::set_system(SystemTime t) {
  std::lock_guard lock(mutex_);
  system_ = t;
}

// The asio timer of a test clock's Timer stays at "never" until the clock reaches the expiry;
// then it is moved to the past, which ends pending waits (reported as success, see
// TimerWaitHandler) and lets later waits complete at once.
void TestClock::arm(const std::shared_ptr<TimerState>& state) {
  bool due;
  {
    std::lock_guard lock(mutex_);
    // Dropping the old entry first keeps at most one per timer. A deadline equal to the current
    // time counts as due, and one at max() is never stored, so waits on it are not counted.
    std::erase_if(armed_, [&](const Armed& a) { return a.key == state.get(); });
    due = state->deadline <= steady_;
    if (!due && state->deadline != SteadyTime::max()) {
      armed_.push_back(Armed{state.get(), state, state->inner.get_executor(), state->deadline, state->generation});
    }
  }
  if (due) {
    state->fired = state->generation;
    state->inner.expires_at(SteadyTime::min());
  } else {
    state->inner.expires_at(SteadyTime::max());
  }
}

// Entries are keyed by address, so both lists must forget the state before another one can be
// allocated in the same place.
void TestClock::disarm(TimerState& state) {
  std::lock_guard lock(mutex_);
  std::erase_if(armed_, [&](const Armed& a) { return a.key == &state; });
  std::erase_if(waits_, [&](const auto& w) { return w.first == &state; });
}

void TestClock::wait_started(TimerState& state) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find_if(waits_, [&](const auto& w) { return w.first == &state; });
  if (it == waits_.end()) {
    waits_.emplace_back(&state, 1);
  } else {
    ++it->second;
  }
}

void TestClock::wait_ended(TimerState& state) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find_if(waits_, [&](const auto& w) { return w.first == &state; });
  // The entry may be missing, because disarm drops it even while waits are still pending.
  if (it != waits_.end() && --it->second <= 0) waits_.erase(it);
}

// The caller must hold mutex_. Only armed timers count, once for each wait: two waits on one timer
// give 2, and a timer that was reached gives 0.
std::size_t TestClock::count_waits(const std::optional<SteadyTime>& deadline) const {
  std::size_t n = 0;
  for (const auto& a : armed_) {
    if (deadline && a.deadline != *deadline) continue;
    auto it = std::ranges::find_if(waits_, [&](const auto& w) { return w.first == a.key; });
    if (it != waits_.end()) n += static_cast<std::size_t>(it->second);
  }
  return n;
}

std::size_t TestClock::waiters() const {
  std::lock_guard lock(mutex_);
  return count_waits(std::nullopt);
}

std::size_t TestClock::waiters_due_at(SteadyTime deadline) const {
  std::lock_guard lock(mutex_);
  return count_waits(deadline);
}

std::optional<Clock::SteadyTime> TestClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  std::optional<SteadyTime> next;
  for (const auto& a : armed_) {
    bool waited = std::ranges::any_of(waits_, [&](const auto& w) { return w.first == a.key; });
    if (waited && (!next || a.deadline < *next)) next = a.deadline;
  }
  return next;
}

void TestClock::advance(Duration d) {
  std::vector<Armed> due;
  {
    std::lock_guard lock(mutex_);
    steady_ += d;
    system_ += std::chrono::duration_cast<SystemTime::duration>(d);
    // With timers at +5 s, +2 s and +9 s, advance(5s) keeps the last and takes the first two,
    // which the sort then wakes as +2 s, +5 s. Equal deadlines keep the order in which they were
    // armed.
    auto reached = std::stable_partition(armed_.begin(), armed_.end(), [&](const Armed& a) { return a.deadline > steady_; });
    due.assign(std::make_move_iterator(reached), std::make_move_iterator(armed_.end()));
    armed_.erase(reached, armed_.end());
  }
  // Earliest deadline first, so waiters resume in the order their deadlines fell.
  std::stable_sort(due.begin(), due.end(), [](const Armed& a, const Armed& b) { return a.deadline < b.deadline; });
  for (auto& a : due) {
    // Posting means no waiter resumes inside advance itself. The weak pointer lets a timer be
    // destroyed before its wake-up runs.
    asio::post(a.executor, [weak = a.state, generation = a.generation] {
      auto state = weak.lock();
      if (!state || state->generation != generation) return;  // gone, or set to a new expiry since
      state->fired = generation;
      state->inner.expires_at(SteadyTime::min());
    });
  }
}

}  // namespace wendro
