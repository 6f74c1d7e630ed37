#include "util/clock.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro {
namespace asio = boost::asio;

Clock& Clock::real() {
  static RealClock clock;
  return clock;
}

asio::awaitable<void> RealClock::wait_until(SteadyTime deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

// A suspended wait on the test clock. Its asio timer never expires on its own: advance() sets
// `fired` and moves the timer's expiry to the past, which completes the wait.
struct TestClock::Waiter {
  Waiter(asio::any_io_executor ex, SteadyTime d) : timer(ex, SteadyTime::max()), deadline(d) {}
  asio::steady_timer timer;
  SteadyTime deadline;
  bool fired = false;  // guarded by the clock's mutex
};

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

std::size_t TestClock::waiters() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(waiters_, [](auto& w) { return !w->fired; }));
}

std::optional<Clock::SteadyTime> TestClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  std::optional<SteadyTime> next;
  for (auto& w : waiters_) {
    if (!w->fired && (!next || w->deadline < *next)) next = w->deadline;
  }
  return next;
}

void TestClock::set_system(SystemTime t) {
  std::lock_guard lock(mutex_);
  system_ = t;
}

asio::awaitable<void> TestClock::wait_until(SteadyTime deadline) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, deadline);
  {
    std::lock_guard lock(mutex_);
    if (steady_ >= deadline) co_return;
    waiters_.push_back(waiter);
  }
  // Drops the registration however the frame ends, also when an io_context is destroyed with
  // this coroutine still suspended.
  struct Unregister {
    TestClock& clock;
    std::shared_ptr<Waiter>& waiter;
    ~Unregister() {
      std::lock_guard lock(clock.mutex_);
      std::erase(clock.waiters_, waiter);
    }
  } unregister{*this, waiter};
  boost::system::error_code ec;
  co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  bool fired;
  {
    std::lock_guard lock(mutex_);
    fired = waiter->fired;
  }
  if (!fired) throw boost::system::system_error(ec ? ec : asio::error::operation_aborted);
}

void TestClock::advance(Duration d) {
  std::vector<std::shared_ptr<Waiter>> due;
  {
    std::lock_guard lock(mutex_);
    steady_ += d;
    system_ += std::chrono::duration_cast<SystemTime::duration>(d);
    for (auto& w : waiters_) {
      if (!w->fired && w->deadline <= steady_) {
        w->fired = true;
        due.push_back(w);
      }
    }
  }
  // Earliest deadline first, so waiters resume in the order their deadlines fell.
  std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a->deadline < b->deadline; });
  for (auto& w : due) {
    asio::post(w->timer.get_executor(), [w] { w->timer.expires_at(SteadyTime::min()); });
  }
}

}  // namespace wendro
