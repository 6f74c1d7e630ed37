// The task requests past its creation and edits: cancel, delete, run now, and the reads of a
// task, the task list and a task's runs.
#include "daemon/scheduler/requests/requests.hpp"

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/runs/agent_task_rules.hpp"
#include "daemon/scheduler/failover/sync.hpp"
#include "daemon/scheduler/requests/changes.hpp"
#include "daemon/scheduler/requests/listing.hpp"
#include "daemon/scheduler/log.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/tasks.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kCancelOutputLines = 400;  // the newest transcript lines read for it

// What the agent has written of its run's turn so far: a cancelled run keeps it as its output,
// as a cancelled shell run keeps what it printed. None when nothing is stored or it cannot be
// read.
Result<std::optional<std::string>> turn_text_so_far(db::Database& db, const Uuid& agent_id) {
  const auto id = agent_id.to_string();
  auto agent = db::load_agent(db, id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (!*agent) return std::optional<std::string>();
  auto tail = db::load_agent_transcript_tail(db, id, kCancelOutputLines);
  if (!tail) return std::unexpected(std::move(tail.error()));
  std::vector<std::string> lines;
  lines.reserve(tail->entries.size());
  for (auto& e : tail->entries) lines.push_back(std::move(e.line));
  auto outcome = agent_task_turn_outcome((*agent)->provider, lines);
  return std::move(outcome.text);
}

asio::awaitable<std::optional<std::string>> cancelled_agent_output(const SchedulerHandle& s, const Uuid& agent_id) {
  const auto& store = s->store();
  if (!store) co_return std::nullopt;
  const Uuid id = agent_id;
  auto text = co_await store->run([id](db::Database& db) { return turn_text_so_far(db, id); });
  if (!text) {
    scheduler_log().warn("could not read a cancelled agent run's output",
                         {kv("agent_id", agent_id.to_string()), kv("error", text.error().to_string())});
    co_return std::nullopt;
  }
  co_return std::move(*text);
}

}  // namespace

asio::awaitable<std::vector<ServerMessage>> handle_cancel_task(const SchedulerHandle& s, const Uuid& task_id) {
  auto cancelled = s->update_task(task_id, [](Task& task) { task.status = TaskStatus::Cancelled; });
  if (!cancelled) {
    scheduler_log().warn("cancel requested for unknown task", {kv("task_id", task_id.to_string())});
    co_return std::vector<ServerMessage>{};
  }
  scheduler_log().info("task cancelled", {kv("task_id", task_id.to_string())});
  bool shell_in_flight = false;
  if (cancelled->session_id) {
    std::lock_guard lock(s->runs_mutex);
    shell_in_flight = s->shell_runs.contains(*cancelled->session_id);
  }
  if (shell_in_flight) {
    // The listener finishes the run when the kill's end arrives; the task is cancelled by then.
    co_await kill_shell_run(s, *cancelled->session_id);
  } else {
    std::optional<std::pair<Uuid, InFlightRun>> agent_run;
    {
      std::lock_guard lock(s->runs_mutex);
      for (auto it = s->agent_runs.begin(); it != s->agent_runs.end(); ++it)
        if (it->second.task_id == task_id) {
          agent_run = *it;
          s->agent_runs.erase(it);
          break;
        }
    }
    if (agent_run) {
      // Read before the stop, whose closing line would end the turn with its own text.
      auto output = co_await cancelled_agent_output(s, agent_run->first);
      if (auto launcher = s->agent_task_launcher()) co_await (*launcher)->stop_turn(agent_run->first);
      const RunOutcome outcome{
          .run = agent_run->second, .output = std::move(output), .agent_id = agent_run->first, .status = TaskRunStatus::Cancelled};
      co_await complete_task_run(s, outcome);
    } else {
      co_await s->persist_task_state(*cancelled);
      s->publish_task(*cancelled);
    }
  }
  auto current = s->scheduler_request_step(task_id);
  if (!current) co_return std::vector<ServerMessage>{};
  co_return std::vector{ServerMessage::make(server_message::TaskUpdated{std::move(*current)})};
}

asio::awaitable<Result<std::vector<ServerMessage>>> handle_delete_task(const SchedulerHandle& s, const Uuid& task_id) {
  const auto prior = s->scheduler_request_step(task_id);
  auto removed = s->remove_task(task_id);
  scheduler_log().info("task deleted", {kv("task_id", task_id.to_string())});
  if (const auto& store = s->store()) {
    const Uuid id = task_id;
    auto deleted = co_await store->run([id](db::Database& db) { return db::delete_task(db, id); });
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  }
  // The deletion marker that the failover sync carries to the standbys.
  if (removed && !removed->failover_nodes.empty()) {
    StoredTaskCopy marker{.task = std::move(*removed), .updated_at = s->now(), .deleted = true};
    co_await s->store_failover_copy(marker);
  }
  s->task_removals.send(task_id);
  const std::optional<Task> none;
  co_await note_task_change(s, ChangeAction::Deleted, prior, none);
  co_return std::vector{ServerMessage::make(server_message::TaskDeleted{task_id})};
}

asio::awaitable<Result<std::vector<ServerMessage>>> handle_trigger_task(const SchedulerHandle& s, const Uuid& task_id) {
  scheduler_log().info("task manually triggered", {kv("task_id", task_id.to_string())});
  auto started = co_await run_task_now(s, task_id);
  if (!started) co_return std::unexpected(std::move(started.error()));
  auto current = s->scheduler_request_step(task_id);
  if (!current) co_return std::vector<ServerMessage>{};
  co_return std::vector{ServerMessage::make(server_message::TaskUpdated{std::move(*current)})};
}

ServerMessage handle_list_tasks(const Scheduler& s) { return ServerMessage::make(server_message::TaskList{s.list_tasks()}); }

ServerMessage handle_get_task(const Scheduler& s, const Uuid& task_id) {
  server_message::TaskList list;
  if (auto task = s.get_task(task_id)) list.tasks.push_back(std::move(*task));
  return ServerMessage::make(std::move(list));
}

asio::awaitable<ServerMessage> handle_list_task_runs(const SchedulerHandle& s, const Uuid& task_id) {
  auto runs = co_await s->load_task_runs_or_empty(task_id);
  server_message::TaskRunList list{task_id, std::move(runs)};
  // Named for the node that carried the request here, which holds the runs to the account of
  // the credential that asked.
  if (auto task = s->get_task(task_id)) list.account = task->resolved_run_as ? task->resolved_run_as->user : task->run_as_user;
  co_return ServerMessage::make(std::move(list));
}

asio::awaitable<Result<std::vector<ServerMessage>>> handle_clear_task_runs(const SchedulerHandle& s, const Uuid& task_id) {
  if (const auto& store = s->store()) {
    const Uuid id = task_id;
    auto cleared = co_await store->run([id](db::Database& db) { return db::clear_task_runs(db, id); });
    if (!cleared) co_return std::unexpected(std::move(cleared.error()));
  }
  co_return std::vector{ServerMessage::make(server_message::TaskRunList{task_id, {}})};
}

}  // namespace wendro::daemon::scheduler
