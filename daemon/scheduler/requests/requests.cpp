/*
 * Turns create and update requests into scheduled tasks. Checks on the schedule, account, failover
 * nodes and agent spec run before a task is built or edited, so a refusal leaves the scheduler's
 * table as it was. A create is written to the store before the table learns of the task, while an
 * update edits the table first and persists the result afterwards. Both then publish the task and
 * wake the scheduler. Failures travel as `Result` errors, which the create handler turns into an
 * `error` reply and the update handler hands to its caller.
 */
#include "daemon/scheduler/requests/requests.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/failover/rules.hpp"
#include "daemon/scheduler/failover/sync.hpp"
#include "daemon/scheduler/requests/changes.hpp"
#include "daemon/scheduler/requests/listing.hpp"
#include "daemon/scheduler/log.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/tasks.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

// Text for the log. Doubled braces print as single ones and `{:?}` quotes and escapes the
// expression, so an interval of 60 reads `Interval { seconds: 60 }`.
std::string schedule_text(const TaskSchedule& schedule) {
  if (const auto* cron = std::get_if<TaskSchedule::Cron>(&schedule.v)) return fmt::format("Cron {{ expression: {:?} }}", cron->expression);
  if (const auto* interval = std::get_if<TaskSchedule::Interval>(&schedule.v))
    return fmt::format("Interval {{ seconds: {} }}", interval->seconds);
  return "OneShot";
}

// The account checks of a create or an update: trimmed, blank as none, and an existing account.
Result<std::optional<std::string>> checked_run_as(const std::optional<std::string>& user) {
  auto normal = validate_run_as_user(user);
  if (!normal) return std::unexpected(std::move(normal.error()));
  // Only a named account is looked up; none is a valid answer and passes through.
  if (*normal)
    if (auto exists = check_run_as_user(**normal); !exists) return std::unexpected(std::move(exists.error()));
  return normal;
}

// The run-as helper starts nothing as root, so a task that names the root account (as an
// agent's task on a daemon whose agents run as root does) would fail at every run: it is
// refused when it is made, with the reason.
Result<void> check_not_root(std::string_view request, const std::optional<std::string>& run_as) {
  if (!run_as) return {};
  // The test is on the uid, so another account name that maps to uid 0 is refused as well. A name
  // that cannot be looked up passes here, because both callers run `checked_run_as` first and that
  // is where unknown accounts are refused.
  auto account = platform::lookup_account(*run_as);
  if (!account || account->uid != 0) return {};
  return failf("{} is refused: the task would run as the account {}, which is root, and task runs are never started as root",
               request, *run_as);
}

// Intervals beyond what an instant can hold are refused up front, so every planned time exists.
Result<void> check_schedule(const TaskSchedule& schedule) {
  if (auto parsed = parse_schedule(schedule); !parsed) return parsed;
  // The bound itself is accepted and one second more is refused. Only the upper end is tested
  // here; other faults of a schedule are left to `parse_schedule`.
  if (const auto* interval = std::get_if<TaskSchedule::Interval>(&schedule.v);
      interval && interval->seconds > std::uint64_t{9'223'372'036'854'775})
    return fail("interval seconds are too large");
  return {};
}

// An executor that is not an agent spec passes before the launcher is asked for, so shell tasks
// can be made on a node that has no launcher.
Result<void> check_agent_executor(const Scheduler& s, const TaskExecutor& executor) {
  const auto* spec = std::get_if<AgentTaskSpec>(&executor.v);
  if (!spec) return {};
  auto launcher = s.agent_task_launcher();
  if (!launcher) return std::unexpected(std::move(launcher.error()));
  return (*launcher)->check_spec(*spec);
}

ServerMessage error_reply(const Error& e) { return ServerMessage::make(server_message::Error{e.message()}); }

}  // namespace

// A session credential overrides `asked` completely: a session of account `dev` that asks for
// `ops` gets `dev`. Any other identity, or none, gets `asked` back unchanged.
std::optional<std::string> run_as_for_identity(const ConnectionIdentity* identity, const std::optional<std::string>& asked) {
  if (identity)
    if (const auto* session = identity->session_credential())
      return session->superuser ? std::nullopt : std::optional<std::string>(session->os_user);
  return asked;
}

Result<std::vector<Uuid>> validate_failover_nodes(const Scheduler& s, const std::vector<Uuid>& nodes) {
  // An empty set returns before membership is asked about, so a task's failover nodes can be
  // cleared on a node outside a cluster.
  auto normal = normalize_failover_set(s.cluster_node(), nodes);
  if (!normal || normal->empty()) return normal;
  // An unset `cluster_members` callback counts the same as not being in a cluster.
  auto members = s.deps().cluster_members ? s.deps().cluster_members() : std::nullopt;
  if (!members) return fail("task failover needs a cluster: this node is not in one");
  const auto own = s.cluster_node();
  for (const auto& node : *normal) {
    // This node needs neither the membership nor the visibility check. For the others, an unset
    // `may_see_node_tasks` means no visibility limit applies.
    if (own && node == *own) continue;
    if (!members->contains(node)) return failf("failover node {} is not a member of this cluster", node.to_string());
    if (s.deps().may_see_node_tasks && !s.deps().may_see_node_tasks(node))
      return failf("failover node {} may not see this node's tasks (it is left out of a Notes vault this node keeps)",
                   node.to_string());
  }
  return normal;
}

// The agent executor is not checked here but in `handle_create_task`, so a caller that comes
// straight to this function has to check it beforehand.
asio::awaitable<Result<Task>> create_task(const SchedulerHandle& s, const client_message::CreateTask& request) {
  if (auto checked = check_schedule(request.schedule); !checked) co_return std::unexpected(std::move(checked.error()));
  auto run_as = checked_run_as(request.run_as_user);
  if (!run_as) co_return std::unexpected(std::move(run_as.error()));
  if (auto root = check_not_root("create_task", *run_as); !root) co_return std::unexpected(std::move(root.error()));
  auto failover = validate_failover_nodes(*s, request.failover_nodes);
  if (!failover) co_return std::unexpected(std::move(failover.error()));
  // One instant serves the creation time, the planning and the due test below, so a first run
  // planned for this very moment satisfies `<= now`.
  const Timestamp now = s->now();
  Task task{.id = Uuid::v4(),
            .project_id = request.project_id,
            .node_id = s->cluster_node(),
            .name = request.name,
            .executor = request.executor,
            .working_dir = request.working_dir,
            .schedule = request.schedule,
            .status = TaskStatus::Pending,
            .created_at = now,
            .next_run_at = next_run_after(request.schedule, now, now),
            .env = request.env,
            .timeout_seconds = request.timeout_seconds,
            .max_retries = request.max_retries,
            .retry_delay_seconds = request.retry_delay_seconds,
            .notify_on_success = request.notify_on_success,
            .notify_on_failure = request.notify_on_failure,
            .run_as_user = *run_as,
            .failover_nodes = std::move(*failover)};
  // Without a store the task lives in memory only. The lambda may hold a plain pointer because
  // `task` stays in the coroutine's frame while the save is awaited. A failed save returns before
  // the task is inserted or published.
  if (const auto& store = s->store()) {
    const Task* stored = &task;
    auto saved = co_await store->run([stored](db::Database& db) { return db::save_task(db, *stored); });
    if (!saved) co_return std::unexpected(std::move(saved.error()));
  }
  scheduler_log().info("task created", {kv("task_id", task.id.to_string()), kv("name", task_name_or_unnamed(task.name)),
                                        kv("schedule", schedule_text(task.schedule))});
  // Insertion comes first, so the scheduler knows the id before others hear of it and before
  // `run_task_now` is given it.
  s->insert_task(task);
  s->publish_task(task);
  s->wake();
  if (task.next_run_at && *task.next_run_at <= now) {
    // The task is already saved and listed at this point, so a failed start is logged and the
    // create still succeeds.
    auto started = co_await run_task_now(s, task.id);
    if (!started)
      scheduler_log().warn("failed to start task immediately",
                           {kv("task_id", task.id.to_string()), kv("error", started.error().to_string())});
  }
  // The start above may have changed the task, so the reply asks the scheduler for its present
  // state and falls back to the local copy if the task has gone.
  auto current = s->scheduler_request_step(task.id);
  co_return current ? std::move(*current) : s->refresh_resolved_run_as(std::move(task));
}

asio::awaitable<std::vector<ServerMessage>> handle_create_task(const SchedulerHandle& s, const client_message::CreateTask& request) {
  if (auto agent = check_agent_executor(*s, request.executor); !agent) co_return std::vector{error_reply(agent.error())};
  auto created = co_await create_task(s, request);
  if (!created) co_return std::vector{error_reply(created.error())};
  co_return std::vector{ServerMessage::make(server_message::TaskCreated{std::move(*created)})};
}

asio::awaitable<Result<std::vector<ServerMessage>>> handle_update_task(const SchedulerHandle& s,
                                                                       const client_message::UpdateTask& request) {
  // Kept as the state before the edit, which `note_task_change` later receives next to the new
  // one.
  auto before = s->scheduler_request_step(request.task_id);
  if (!before) co_return fail(fmt::format("task {} not found", request.task_id.to_string()));
  if (request.executor)
    if (auto agent = check_agent_executor(*s, *request.executor); !agent) co_return std::unexpected(std::move(agent.error()));
  if (request.schedule)
    if (auto checked = check_schedule(*request.schedule); !checked) co_return std::unexpected(std::move(checked.error()));
  // Two layers: an empty outer value leaves the account alone, while an empty inner value clears
  // it.
  std::optional<std::optional<std::string>> run_as;
  if (request.run_as_user.given()) {
    auto checked = checked_run_as(request.run_as_user.value);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    if (auto root = check_not_root("update_task", *checked); !root) co_return std::unexpected(std::move(root.error()));
    run_as = *checked;
  }
  // Unset leaves the set alone; an empty vector replaces it and so turns failover off.
  std::optional<std::vector<Uuid>> failover;
  if (request.failover_nodes) {
    auto checked = validate_failover_nodes(*s, *request.failover_nodes);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    failover = std::move(*checked);
  }
  // The pause is judged and applied against the same instant, so it cannot expire between the
  // check and the edit.
  const Timestamp now = s->now();
  if (request.pause)
    if (auto ok = check_pause_until(*request.pause, now); !ok) co_return std::unexpected(std::move(ok.error()));
  // The edit has no way to refuse, which is why every check that can fail stands above it. Fields
  // the request leaves out keep their values; those tested with `given()` can also be set to none.
  auto updated = s->update_task(request.task_id, [&](Task& task) {
    if (request.name) task.name = *request.name;
    if (request.executor) task.executor = *request.executor;
    if (request.working_dir) task.working_dir = *request.working_dir;
    if (request.project_id.given()) task.project_id = request.project_id.value;
    if (request.env) task.env = *request.env;
    if (request.timeout_seconds.given()) task.timeout_seconds = request.timeout_seconds.value;
    if (request.max_retries) task.max_retries = *request.max_retries;
    if (request.retry_delay_seconds) task.retry_delay_seconds = *request.retry_delay_seconds;
    if (request.notify_on_success) task.notify_on_success = *request.notify_on_success;
    if (request.notify_on_failure) task.notify_on_failure = *request.notify_on_failure;
    if (run_as) task.run_as_user = *run_as;
    if (failover) {
      // Nodes leaving the set still get the next sync, which tells them to drop their copies.
      std::vector<Uuid> dropped;
      // Going from nodes A and B to B and C drops A. This must run before the assignment below,
      // which overwrites the old list.
      for (const auto& node : task.failover_nodes)
        if (std::find(failover->begin(), failover->end(), node) == failover->end()) dropped.push_back(node);
      if (!dropped.empty()) s->note_dropped_failover_nodes(task.id, dropped);
      task.failover_nodes = *failover;
    }
    if (request.schedule) {
      task.schedule = *request.schedule;
      // Planning restarts from now, and the old planned time is discarded. A status of Running or
      // Cancelled is kept; only the two finished ones are reset.
      task.next_run_at = next_run_after(task.schedule, now, now);
      // A finished one-shot given a new schedule runs again.
      if (task.status == TaskStatus::Completed || task.status == TaskStatus::Failed) task.status = TaskStatus::Pending;
    }
    // Comes after the schedule change so that the pause acts on the new schedule and planned time.
    if (request.pause) apply_pause_change(task, *request.pause, now);
  });
  // The task was found at the start but may have been removed since, so the result is tested
  // again.
  if (!updated) co_return fail(fmt::format("task {} not found", request.task_id.to_string()));
  co_await s->persist_task_state(*updated);
  s->publish_task(*updated);
  s->wake();
  const std::optional<Task> after = s->refresh_resolved_run_as(*updated);
  co_await note_task_change(s, ChangeAction::Updated, before, after);
  co_return std::vector{ServerMessage::make(server_message::TaskUpdated{*after})};
}

}  // namespace wendro::daemon::scheduler
