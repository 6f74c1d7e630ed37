// The watchers of runs with a time-out: one per run, asleep for the time-out, then stopping the
// run if it is still in flight. Nothing cancels a watcher; it finds its run gone.

#include "daemon/scheduler/scheduler.hpp"
#include "daemon/scheduler/log.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

// A time-out that no deadline can hold waits about 30 years.
Clock::Duration timeout_duration(std::uint64_t secs) {
  constexpr std::uint64_t kLongest = 946'080'000;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(secs, kLongest)));
}

}  // namespace

std::string agent_timeout_output(std::uint64_t timeout_secs) {
  return "The turn did not finish within " + std::to_string(timeout_secs) + " s and was stopped.";
}

asio::awaitable<void> shell_run_timeout(const SchedulerHandle& s, std::uint64_t timeout_secs, const Uuid& session_id,
                                        const Uuid& task_id) {
  co_await s->clock().wait_for(timeout_duration(timeout_secs));
  {
    std::lock_guard lock(s->runs_mutex);
    if (!s->shell_runs.contains(session_id)) co_return;
    s->run_sessions.insert(session_id);
  }
  scheduler_log().warn("task run exceeded timeout; killing session", {kv("task_id", task_id.to_string()),
                                                                      kv("session_id", session_id.to_string()),
                                                                      kv("timeout_secs", timeout_secs)});
  co_await kill_shell_run(s, session_id);
}

asio::awaitable<void> agent_run_timeout(const SchedulerHandle& s, const std::shared_ptr<AgentTaskLauncher>& launcher,
                                        std::uint64_t timeout_secs, const Uuid& agent_id, const Uuid& run_id) {
  co_await s->clock().wait_for(timeout_duration(timeout_secs));
  std::optional<InFlightRun> run;
  {
    std::lock_guard lock(s->runs_mutex);
    auto found = s->agent_runs.find(agent_id);
    if (found == s->agent_runs.end() || found->second.run_id != run_id) co_return;
    run = found->second;
    s->agent_runs.erase(found);
  }
  scheduler_log().warn("agent task run exceeded timeout; stopping its turn", {kv("task_id", run->task_id.to_string()),
                                                                              kv("agent_id", agent_id.to_string()),
                                                                              kv("timeout_secs", timeout_secs)});
  co_await launcher->stop_turn(agent_id);
  const RunOutcome outcome{.run = *run,
                           .output = agent_timeout_output(timeout_secs),
                           .agent_id = agent_id,
                           .status = TaskRunStatus::TimedOut};
  co_await complete_task_run(s, outcome);
}

}  // namespace wendro::daemon::scheduler
