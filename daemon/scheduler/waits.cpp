// The scheduler's waits: the loop's sleep that a wake ends early, and the wait for the agent
// task launcher.
#include "daemon/scheduler/scheduler.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/scheduler/log.hpp"
#include "daemon/scheduler/signal.hpp"
#include "util/own_strand.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

// Waits until the deadline; a cancelled wait simply ends.
asio::awaitable<void> sleep_until(Clock& clock, Clock::SteadyTime deadline) {
  try {
    co_await clock.wait_until(deadline);
  } catch (const boost::system::system_error&) {
  }
}

// The signal's next permit, or its close.
asio::awaitable<void> signalled(const std::shared_ptr<Scheduler::Signal>& signal) {
  boost::system::error_code ec;
  co_await signal->async_receive(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

asio::awaitable<bool> wait_signal_until(Clock& clock, Clock::SteadyTime deadline, std::shared_ptr<Scheduler::Signal> signal) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto race = [&]() -> asio::awaitable<bool> {
    // race on one thread: run through on_own_strand below.
    auto sleep_until_arg = sleep_until(clock, deadline) || signalled(signal);
    auto first = co_await (std::move(sleep_until_arg));
    co_return first.index() == 1;
  };
  auto race_arg = race();
  co_return co_await on_own_strand(std::move(race_arg));
}

asio::awaitable<bool> sleep_until_wake(Scheduler& scheduler, Clock::Duration limit) {
  auto& clock = scheduler.clock();
  co_return co_await wait_signal_until(clock, clock.now_steady() + limit, scheduler.wake_);
}

void Scheduler::install_agent_task_launcher(std::shared_ptr<AgentTaskLauncher> launcher) {
  {
    std::lock_guard lock(launcher_mutex_);
    if (!launcher_) launcher_ = std::move(launcher);
    else scheduler_log().warn("agent task launcher installed twice; keeping the first");
  }
  launcher_installed_->close();
}

Result<std::shared_ptr<AgentTaskLauncher>> Scheduler::agent_task_launcher() const {
  std::lock_guard lock(launcher_mutex_);
  if (!launcher_) return fail(std::string(kNoLauncher));
  return launcher_;
}

asio::awaitable<std::shared_ptr<AgentTaskLauncher>> Scheduler::wait_for_launcher(Clock::Duration limit) {
  if (auto l = agent_task_launcher()) co_return *l;
  auto& clock = this->clock();
  (void)co_await wait_signal_until(clock, clock.now_steady() + limit, launcher_installed_);
  auto l = agent_task_launcher();
  co_return l ? *l : nullptr;
}

}  // namespace wendro::daemon::scheduler
