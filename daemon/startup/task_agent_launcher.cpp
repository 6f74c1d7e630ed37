/*
 * Runs scheduled tasks as agent turns. The launcher picks or creates the agent for a run and
 * passes it the prompt, while the watcher notices when the turn is over and hands the outcome to
 * the scheduler. Both sides meet in the scheduler's agent_runs map, which is read here under
 * runs_mutex. An idle event settles a run quickly, and a periodic sweep picks up runs whose event
 * was missed.
 */
#include "daemon/startup/task_agent_launcher.hpp"

#include <time.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/agent/agent_messages.hpp"
#include "daemon/agent/agent_requests.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/scheduler/agent_task_rules.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/startup/services.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;
using scheduler::AgentTaskRequest;

namespace {

const Log& task_agent_log() {
  static const Log log("wendro_daemon::server::task_agent");
  return log;
}

constexpr std::string_view kShuttingDown = "the daemon is shutting down";
constexpr std::uint64_t kOutcomeLines = 400;  // the newest transcript lines a verdict reads

// localtime_r fills the local struct instead of a buffer shared by the process, so calls on other
// threads cannot overwrite it.
std::string local_minute_now() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &local);
  return out;
}

// The result is a view into the argument and lives no longer than its text. For "  /srv/a \n" the
// first kept index is 2 and the last is 7, so 7 - 2 + 1 = 6 characters remain. Blank input returns
// early, before npos could enter that sum.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// A state without a feature set counts as having the flag off. The flag is asked for on every
// call, not remembered.
Result<void> check_task_spec(const ServerState& state, const AgentTaskSpec& spec) {
  const bool on = state.features && state.features->feature_enabled(scheduler::kAgentExecutorFlag);
  return scheduler::check_agent_task_spec(on, spec);
}

// The agent that takes the run's turn: the previous run's when it is asked for, exists and is
// idle; otherwise a new agent in the task's folder.
asio::awaitable<Result<Uuid>> ensure_task_agent(const std::weak_ptr<ServerState>& weak, const AgentTaskRequest& request) {
  // The strong reference stays in the coroutine frame, so the state outlives each suspension
  // below.
  auto state = weak.lock();
  if (!state) co_return fail(std::string(kShuttingDown));
  if (auto ok = check_task_spec(*state, request.spec); !ok) co_return std::unexpected(std::move(ok.error()));
  if (!state->agents || !state->db || !state->blocking) co_return fail("agent storage is unavailable");
  if (request.continue_agent_id) {
    const auto id = request.continue_agent_id->to_string();
    auto db = state->db;
    // The lambda borrows db and id from this frame, so the call has to be awaited here and not
    // detached. The row has two layers: an error means the load failed and ends the start, an
    // empty value means the agent is gone and a new one is created.
    auto row = co_await run_blocking(*state->blocking, [&] { return db::load_agent(*db, id); });
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (*row) {
      // A busy agent fails the start; it is not replaced by a new one, unlike a deleted agent.
      if ((*row)->activity.is_working) co_return fail("the previous run's agent is still busy");
      co_return *request.continue_agent_id;
    }
  }
  // Checked only on the way to a new agent, since a continued one has already returned above.
  if (trim(request.working_dir).empty()) co_return fail("an agent task needs a working directory");
  client_message::CreateAgent create;
  create.title = scheduler::agent_task_title(request.task.name, local_minute_now());
  create.project_id = request.task.project_id;
  create.provider = request.spec.provider;
  create.model = request.spec.model;
  create.effort = request.spec.effort;
  // In this mode Claude Code runs tools without asking for permission, so the turn does not stop
  // for an approval. For other providers the field keeps its initial value.
  if (request.spec.provider == AgentProvider::Claude) create.permission_mode = "bypassPermissions";
  create.run_as_user = request.run_as_user;
  create.workspace_kind = AgentWorkspaceKind::Dedicated;
  create.workspace_dir = request.working_dir;
  if (state->scheduler) create.pinned_node_id = state->scheduler->cluster_node();
  auto created = co_await agent::handle_create_agent(state->agents, create);
  if (!created) co_return std::unexpected(std::move(created.error()));
  task_agent_log().info("agent task agent created", {kv("task_id", request.task.id.to_string()),
                                                    kv("run_id", request.run_id.to_string()),
                                                    kv("agent_id", created->id.to_string())});
  co_return created->id;
}

// The state holds the scheduler this launcher is installed in, so a strong reference back to the
// state would close an ownership cycle. Each method therefore locks the weak pointer and treats an
// expired one as a shutdown.
class TaskAgentLauncher final : public scheduler::AgentTaskLauncher {
 public:
  explicit TaskAgentLauncher(std::weak_ptr<ServerState> state) : state_(std::move(state)) {}

  // Only readies the agent and returns its id. The prompt is sent separately, through
  // deliver_message.
  asio::awaitable<Result<Uuid>> start_turn(const AgentTaskRequest& request) override {
    co_return co_await ensure_task_agent(state_, request);
  }

  asio::awaitable<Result<void>> deliver_message(const Uuid& agent_id, const std::string& prompt) override {
    auto state = state_.lock();
    if (!state) co_return fail(std::string(kShuttingDown));
    if (!state->agents) co_return fail("agent storage is unavailable");
    const std::weak_ptr<const agent::AgentServices> agents = state->agents;
    co_return co_await agent::deliver_task_prompt_locally(agents, agent_id, prompt);
  }

  // The caller gets no error: a failed stop is only logged, and after a shutdown there is nothing
  // to do.
  asio::awaitable<void> stop_turn(const Uuid& agent_id) override {
    auto state = state_.lock();
    if (!state || !state->agents) co_return;
    auto stopped = co_await agent::stop_agent_reply(state->agents, agent_id);
    if (!stopped)
      task_agent_log().warn("could not stop an agent task's turn",
                            {kv("agent_id", agent_id.to_string()), kv("error", stopped.error().to_string())});
  }

  // The same check runs again in ensure_task_agent, because the flag may have changed between this
  // call and the start of the run.
  Result<void> check_spec(const AgentTaskSpec& spec) override {
    auto state = state_.lock();
    if (!state) return fail(std::string(kShuttingDown));
    return check_task_spec(*state, spec);
  }

 private:
  std::weak_ptr<ServerState> state_;
};

// Finishes the agent's run when its turn is over: deleted agents fail the run, a working one
// is left for its next notice. True once the run's outcome was handed on.
asio::awaitable<bool> settle_agent_task_run(const std::shared_ptr<ServerState>& state, const Uuid& agent_id) {
  const auto& s = state->scheduler;
  {
    // The lock is confined to this block so that it is not held across the awaits below. An agent
    // without a run counts as settled, which spares the caller a second look.
    std::lock_guard lock(s->runs_mutex);
    if (!s->agent_runs.contains(agent_id)) co_return true;
  }
  auto db = state->db;
  const auto id = agent_id.to_string();
  auto row = co_await run_blocking(*state->blocking, [&] { return db::load_agent(*db, id); });
  // A failed read leaves the run in the map and returns false, so a later notice or sweep can try
  // again.
  if (!row) {
    task_agent_log().warn("could not load an agent task's agent", {kv("agent_id", id), kv("error", row.error().to_string())});
    co_return false;
  }
  if (!*row) {
    const std::optional<std::string> deleted("The run's agent was deleted.");
    co_await scheduler::finish_agent_task_run(s, agent_id, deleted, true);
    co_return true;
  }
  const auto& activity = (*row)->activity;
  // An agent that waits for input or for a limit is not working, yet its turn is not over either.
  // Settling it here would judge an unfinished transcript.
  if (activity.is_working || activity.awaiting_input || activity.limit_waiting) co_return false;
  auto tail = co_await run_blocking(*state->blocking, [&] { return db::load_agent_transcript_tail(*db, id, kOutcomeLines); });
  if (!tail) {
    task_agent_log().warn("could not read an agent task's transcript", {kv("agent_id", id), kv("error", tail.error().to_string())});
    co_return false;
  }
  std::vector<std::string> lines;
  lines.reserve(tail->entries.size());
  for (auto& e : tail->entries) lines.push_back(std::move(e.line));
  const auto outcome = scheduler::agent_task_turn_outcome((*row)->provider, lines);
  co_await scheduler::finish_agent_task_run(s, agent_id, outcome.text, outcome.failed);
  co_return true;
}

// After an idle notice: the agent's row may still read busy for a moment, so a run that does not
// settle at once is looked at once more 3 s later (the 30 s sweep covers anything after that).
void settle_agent_task_run_soon(const std::shared_ptr<ServerState>& state, const Uuid& agent_id) {
  // Spawned on its own so that the 3 s wait does not hold up the watcher, which goes on receiving
  // events. The state and the id are captured by value because the caller returns at once.
  spawn_logged(state->scheduler->deps().loop, "agent task settle", [state, agent_id]() -> asio::awaitable<void> {
    if (co_await settle_agent_task_run(state, agent_id)) co_return;
    co_await state->scheduler->clock().wait_for(std::chrono::seconds(3));
    (void)co_await settle_agent_task_run(state, agent_id);
  });
}

asio::awaitable<void> watch_agent_task_turns(const std::shared_ptr<ServerState>& state) {
  using Received = Broadcast<json::Value>::Received;
  // Events sent before this subscription are not seen here; the sweep finds the runs they belonged
  // to.
  auto rx = std::make_shared<Broadcast<json::Value>::Receiver>(state->broadcasts->agent_events.subscribe());
  server::BroadcastWaiter<json::Value> waiter(rx, state->scheduler->watcher_stop);
  auto last_sweep = Clock::real().now_steady();
  for (;;) {
    // The wait is bounded so that the sweep below gets its turn on a quiet channel too. A result
    // that is neither a message nor an end falls through to the sweep check.
    auto got = co_await waiter.next_within(std::chrono::seconds(30));
    if (!got || got->kind == Received::Kind::closed || state->scheduler->stopped()) co_return;
    if (got->kind == Received::Kind::message) {
      const auto& v = *got->message;
      const auto* type = v.find("type");
      const auto* agent = v.find("agent_id");
      if (type && type->is_string() && type->as_string() == "agent_idle" && agent && agent->is_string())
        if (auto id = Uuid::parse(agent->as_string())) {
          // Idle events also arrive for agents that belong to no task run. Looking in the map
          // first avoids spawning a settle coroutine for those.
          bool in_flight = false;
          {
            std::lock_guard lock(state->scheduler->runs_mutex);
            in_flight = state->scheduler->agent_runs.contains(*id);
          }
          if (in_flight) settle_agent_task_run_soon(state, *id);
        }
    }
    // Runs older than 60 s whose notice never came are looked at every 30 s.
    if (Clock::real().now_steady() - last_sweep < std::chrono::seconds(30)) continue;
    // Set before the runs are settled, so the time settling takes counts towards the next 30 s.
    last_sweep = Clock::real().now_steady();
    // The ids are copied out first because settle_agent_task_run takes runs_mutex itself and
    // suspends, neither of which may happen inside this loop. The map may also change during those
    // awaits.
    std::vector<Uuid> old;
    {
      const auto& s = state->scheduler;
      // If now is 1000, the cutoff is 940: a run started at 939 is looked at and one started at
      // 940 waits for a later sweep.
      const auto cutoff = s->now().seconds() - 60;
      std::lock_guard lock(s->runs_mutex);
      for (const auto& [agent, run] : s->agent_runs)
        if (run.started_at.seconds() < cutoff) old.push_back(agent);
    }
    for (const auto& id : old) (void)co_await settle_agent_task_run(state, id);
  }
}

}  // namespace

std::shared_ptr<scheduler::AgentTaskLauncher> make_task_agent_launcher(std::weak_ptr<ServerState> state) {
  return std::make_shared<TaskAgentLauncher>(std::move(state));
}

void start_agent_task_watcher(const asio::any_io_executor& executor, const std::shared_ptr<ServerState>& state) {
  // The watcher uses these four without checking them again, so this test is its precondition. If
  // one is absent, no watcher is started.
  if (!state->scheduler || !state->broadcasts || !state->db || !state->blocking) return;
  spawn_logged(executor, "agent task watcher", [state]() -> asio::awaitable<void> { co_await watch_agent_task_turns(state); });
}

}  // namespace wendro::daemon
