// The watcher that finishes agent task runs: on the agent's idle notice, and every 30 s for the
// runs whose notice was lost.

#include "daemon/startup/agents/task_launcher.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/scheduler/runs/agent_task_rules.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/startup/services.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

namespace {

const Log& task_agent_log() {
  static const Log log("wendro_daemon::server::task_agent");
  return log;
}

constexpr std::uint64_t kOutcomeLines = 400;  // the newest transcript lines a verdict reads

// Finishes the agent's run when its turn is over: deleted agents fail the run, a working one
// is left for its next notice. True once the run's outcome was handed on.
asio::awaitable<bool> settle_agent_task_run(const std::shared_ptr<ServerState>& state, const Uuid& agent_id) {
  const auto& s = state->scheduler;
  {
    std::lock_guard lock(s->runs_mutex);
    if (!s->agent_runs.contains(agent_id)) co_return true;
  }
  auto db = state->db;
  const auto id = agent_id.to_string();
  auto row = co_await run_blocking(*state->blocking, [&] { return db::load_agent(*db, id); });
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
  spawn_logged(state->scheduler->deps().loop, "agent task settle", [state, agent_id]() -> asio::awaitable<void> {
    if (co_await settle_agent_task_run(state, agent_id)) co_return;
    co_await state->scheduler->clock().wait_for(std::chrono::seconds(3));
    (void)co_await settle_agent_task_run(state, agent_id);
  });
}

asio::awaitable<void> watch_agent_task_turns(const std::shared_ptr<ServerState>& state) {
  using Received = Broadcast<json::Value>::Received;
  auto rx = std::make_shared<Broadcast<json::Value>::Receiver>(state->broadcasts->agent_events.subscribe());
  server::BroadcastWaiter<json::Value> waiter(rx, state->scheduler->watcher_stop);
  auto last_sweep = Clock::real().now_steady();
  for (;;) {
    auto got = co_await waiter.next_within(std::chrono::seconds(30));
    if (!got || got->kind == Received::Kind::closed || state->scheduler->stopped()) co_return;
    if (got->kind == Received::Kind::message) {
      const auto& v = *got->message;
      const auto* type = v.find("type");
      const auto* agent = v.find("agent_id");
      if (type && type->is_string() && type->as_string() == "agent_idle" && agent && agent->is_string())
        if (auto id = Uuid::parse(agent->as_string())) {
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
    last_sweep = Clock::real().now_steady();
    std::vector<Uuid> old;
    {
      const auto& s = state->scheduler;
      const auto cutoff = s->now().seconds() - 60;
      std::lock_guard lock(s->runs_mutex);
      for (const auto& [agent, run] : s->agent_runs)
        if (run.started_at.seconds() < cutoff) old.push_back(agent);
    }
    for (const auto& id : old) (void)co_await settle_agent_task_run(state, id);
  }
}

}  // namespace

void start_agent_task_watcher(const asio::any_io_executor& executor, const std::shared_ptr<ServerState>& state) {
  if (!state->scheduler || !state->broadcasts || !state->db || !state->blocking) return;
  spawn_logged(executor, "agent task watcher", [state]() -> asio::awaitable<void> { co_await watch_agent_task_turns(state); });
}

}  // namespace wendro::daemon
