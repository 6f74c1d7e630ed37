// The shell runs' ends: the completion listener takes each ended session's run from the
// in-flight table, reads its output and hands it to the common end of a run; runs whose
// session vanished while nobody listened end as lost.

#include "daemon/scheduler/scheduler.hpp"
#include "daemon/scheduler/log.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

// The shell run of a session that ended: its entry taken, its output read, the session dropped.
asio::awaitable<void> finish_shell_session(const SchedulerHandle& s, const Uuid& session_id,
                                           const std::optional<std::int32_t>& exit_code, bool lost) {
  std::optional<InFlightRun> run;
  bool timed_out = false;
  {
    std::lock_guard lock(s->runs_mutex);
    auto found = s->shell_runs.find(session_id);
    if (found == s->shell_runs.end()) co_return;
    run = found->second;
    s->shell_runs.erase(found);
    timed_out = s->run_sessions.erase(session_id) > 0;
  }
  auto output = lost ? std::optional<std::string>(std::string(kLostRunOutput))
                     : s->deps().sessions->output_text(session_id, kTaskOutputLimit);
  if ((!output || output->empty()) && run->output_at_kill) output = run->output_at_kill;
  if (!lost) co_await s->deps().sessions->kill(session_id);
  TaskRunStatus status = TaskRunStatus::Completed;
  if (timed_out) status = TaskRunStatus::TimedOut;
  else if (lost || (exit_code && *exit_code != 0)) status = TaskRunStatus::Failed;
  const RunOutcome outcome{.run = *run, .output = output, .exit_code = exit_code, .session_id = session_id, .status = status};
  co_await complete_task_run(s, outcome);
}

}  // namespace

asio::awaitable<void> run_completion_listener(const SchedulerHandle& s, Broadcast<session::SessionCompletion>::Receiver& ends) {
  using Received = Broadcast<session::SessionCompletion>::Received;
  auto rx = std::shared_ptr<Broadcast<session::SessionCompletion>::Receiver>(&ends, [](auto*) {});
  server::BroadcastWaiter<session::SessionCompletion> waiter(rx, s->listener_stop_);
  for (;;) {
    auto got = co_await waiter.next();
    if (!got || got->kind == Received::Kind::closed) co_return;
    if (got->kind == Received::Kind::lagged) {
      scheduler_log().warn("scheduler completion listener lagged", {kv("skipped", got->skipped)});
      co_await finish_lost_shell_runs(s);
      continue;
    }
    if (got->kind != Received::Kind::message) continue;
    co_await finish_shell_session(s, got->message->session_id, got->message->exit_code, false);
  }
}

asio::awaitable<void> kill_shell_run(const SchedulerHandle& s, const Uuid& session_id) {
  auto printed = s->deps().sessions->output_text(session_id, kTaskOutputLimit);
  {
    std::lock_guard lock(s->runs_mutex);
    if (auto found = s->shell_runs.find(session_id); found != s->shell_runs.end()) found->second.output_at_kill = printed;
  }
  co_await s->deps().sessions->kill(session_id);
}

asio::awaitable<void> finish_lost_shell_runs(const SchedulerHandle& s) {
  std::vector<Uuid> lost;
  {
    std::lock_guard lock(s->runs_mutex);
    for (const auto& [session_id, run] : s->shell_runs)
      if (!s->starting_sessions.contains(session_id) && !s->deps().sessions->holds(session_id)) lost.push_back(session_id);
  }
  for (const auto& id : lost) co_await finish_shell_session(s, id, std::nullopt, true);
}

}  // namespace wendro::daemon::scheduler
