/*
 * Finds agent turns left open by the previous daemon run and either continues or closes them. The
 * finder scans the stored agents, ends stale background tasks, and registers a pending
 * continuation for each turn worth resuming. The starter then spawns one task per entry, which
 * brings up a runtime, checks again that the turn is still open, and sends a marker followed by
 * the prompt. The pending record in the shared tables settles the race with user messages:
 * whichever side takes it first goes ahead. If a continuation fails, its turn is closed with a
 * note that includes the error.
 */
#include "daemon/agent/turns/restart_continue.hpp"

#include "daemon/agent/record.hpp"
#include "daemon/agent/runtime.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "daemon/db/agents/transcript/lines.hpp"
#include "daemon/db/agents/transcript/scans.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/session/output/stream.hpp"
#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/session_manager.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}


// Success means that nothing is left to do, not that a prompt was sent: a newer message, a turn
// already closed or a live chat terminal also returns success. Only an error makes the caller
// close the turn.
asio::awaitable<Result<void>> continue_once(const std::shared_ptr<const AgentServices>& services,
                                           const RestartContinuation& entry) {
  const auto& s = *services;
  // The runtime is brought up before the checks, and that can take time, so everything the finder
  // saw is verified again afterwards.
  auto runtime = co_await ensure_agent_runtime(services, entry.agent_id);
  if (!runtime) co_return std::unexpected(std::move(runtime.error()));
  co_return co_await run_blocking(*s.blocking, [&]() -> Result<void> {
    auto newest = last_user_entry_id(s, entry.agent_id);
    if (!newest) return std::unexpected(std::move(newest.error()));
    // A message came meanwhile (it took the continuation's place).
    if (*newest != entry.newest_user_entry || !s.tables->restart_continuation_pending(entry.agent_id)) return {};
    auto lines = db::load_agent_transcript_lines(*s.db, runtime->id);
    if (!lines) return std::unexpected(std::move(lines.error()));
    if (!transcript_tail_failure(runtime->provider, *lines) || find_live_chat_tui_session(s, runtime->id)) return {};
    if (!runtime->session_id) return fail("the agent has no runtime session");
    auto session_id = Uuid::parse(*runtime->session_id);
    if (!session_id) return fail("the agent has no runtime session");
    // The continuation starts here, at one point against the messages: one that arrived before
    // this took its record and its place; one that arrives after goes after the continuation.
    if (!s.tables->take_restart_continuation(entry.agent_id)) return {};
    agent_log().warn("continuing an agent turn the restart cut short", {kv("agent_id", runtime->id)});
    // The marker is published before the prompt so that it precedes the reply in the output. If
    // the session is gone, only a warning is logged here, and the send below reports the outcome.
    if (auto session = s.sessions->find_session(*session_id))
      session::publish_output_chunk(session->output(), continue_line("restart", db::utc_now_ms()));
    else
      agent_log().warn("agent session ended before its recovery finished", {kv("session_id", session_id->to_string())});
    return session::send_input_text(*s.sessions, *session_id, std::string(kContinuationPrompt));
  });
}

asio::awaitable<void> continue_turn_after_restart(const std::shared_ptr<const AgentServices>& services,
                                                  const RestartContinuation& entry) {
  auto done = co_await continue_once(services, entry);
  const auto& s = *services;
  // Runs after success and failure alike, because several paths in continue_once return without
  // taking the record, and it would otherwise stay pending.
  s.tables->remove_restart_continuation(entry.agent_id);
  if (done) co_return;
  agent_log().warn("could not continue an agent turn after the restart",
                   {kv("agent_id", entry.agent_id.to_string()), kv("error", done.error().to_string())});
  // The provider is not part of the entry, so the agent's record is loaded to get it. If that load
  // fails the turn can't be closed, and the error is logged below.
  auto closed = co_await run_blocking(*s.blocking, [&]() -> Result<void> {
    auto agent = load_agent_record(*s.db, entry.agent_id);
    if (!agent) return std::unexpected(std::move(agent.error()));
    return close_open_turn(s, entry.agent_id, agent->provider,
                           std::string(kRestartClosingNote) + " (" + done.error().to_string() + ")");
  });
  if (!closed)
    agent_log().warn("could not close the agent turn the restart left open",
                     {kv("agent_id", entry.agent_id.to_string()), kv("error", closed.error().to_string())});
}

// Whether the open turn is a task run's: the newest message to the agent is the first one at or
// after the start of a run the crash left unfinished. The task's run already ended at the
// restart, so continuing its turn would do the task's work a second time.
Result<bool> turn_is_cut_task_run(const AgentServices& s, const std::string& agent_id) {
  // No unfinished run means the turn can't belong to one, so the whole transcript is loaded only
  // when a run was found.
  auto run = db::load_cut_agent_task_run(*s.db, agent_id);
  if (!run) return std::unexpected(std::move(run.error()));
  if (!*run) return false;
  auto entries = db::load_agent_transcript(*s.db, agent_id);
  if (!entries) return std::unexpected(std::move(entries.error()));
  const auto started_ms = (*run)->started_at.unix_ms();
  const AgentTranscriptEntry* first_after_start = nullptr;
  const AgentTranscriptEntry* newest = nullptr;
  // Suppose the run started at 1000 ms. User entries at 900 and 1005 make the one at 1005 both
  // first and newest, so the turn is the task's. A further entry at 2000 becomes the newest while
  // 1005 stays first, so the turn is the user's. With no user entry at all the result is false.
  for (const auto& entry : *entries) {
    if (!is_user_entry_line(entry.line)) continue;
    if (!first_after_start && entry.recorded_at.unix_ms() >= started_ms) first_after_start = &entry;
    newest = &entry;
  }
  return newest && newest == first_after_start;
}

}  // namespace

// The tag must match exactly, and the first session that carries it is returned.
std::optional<Uuid> find_live_chat_tui_session(const AgentServices& s, const std::string& agent_id) {
  const auto tag = "chat-tui:" + agent_id;
  for (const auto& info : s.sessions->list_session_infos())
    if (std::find(info.tags.begin(), info.tags.end(), tag) != info.tags.end()) return info.id;
  return std::nullopt;
}

Result<void> end_stale_background_tasks(const AgentServices& s, const Uuid& agent_id, AgentProvider provider) {
  auto tasks = db::load_agent_background_tasks(*s.db, agent_id, provider);
  if (!tasks) return std::unexpected(std::move(tasks.error()));
  if (tasks->empty()) return {};
  // Appended straight to the transcript instead of going through a session's output, since this
  // step needs no live session.
  auto r = append_transcript_line(s, agent_id, std::string(db::kBackgroundTasksEndedLine));
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Returns the turns to continue, each already registered as pending, so the caller should pass
// them on to start_restart_continuations, whose tasks remove those records.
Result<std::vector<RestartContinuation>> find_open_agent_turns(const AgentServices& s, const std::set<std::string>& had_session,
                                                               const std::optional<Uuid>& this_node) {
  auto agents = db::load_all_agents(*s.db);
  if (!agents) return std::unexpected(std::move(agents.error()));
  std::vector<RestartContinuation> found;
  for (const auto& agent : *agents) {
    // An agent with a recorded runtime node is considered only on that node, and never when
    // `this_node` is empty. An agent without one needs a session id, either still stored or listed
    // in `had_session`.
    const bool candidate = agent.runtime_node_id ? (this_node && *agent.runtime_node_id == this_node->to_string())
                                                 : (agent.session_id.has_value() || had_session.contains(agent.id));
    if (!candidate || find_live_chat_tui_session(s, agent.id)) continue;
    auto agent_id = Uuid::parse(agent.id);
    if (!agent_id) continue;
    // Done before the open-turn test, so stale tasks are ended even for an agent whose last turn
    // had finished. It also comes before the lines are loaded, so they include the line written
    // here.
    if (auto ended = end_stale_background_tasks(s, *agent_id, agent.provider); !ended)
      return std::unexpected(std::move(ended.error()));
    auto lines = db::load_agent_transcript_lines(*s.db, agent.id);
    if (!lines) return std::unexpected(std::move(lines.error()));
    if (!transcript_tail_failure(agent.provider, *lines)) continue;
    auto task_turn = turn_is_cut_task_run(s, agent.id);
    if (!task_turn) return std::unexpected(std::move(task_turn.error()));
    // The count covers continuations already made for this turn. With the limit of two that the
    // header describes, counts of 0 and 1 continue the turn and a count of 2 closes it. A task
    // run's turn is closed whatever its count.
    if (*task_turn || count_restart_continues(*lines) >= kRestartLimit) {
      if (auto r = append_transcript_line(s, *agent_id, stopped_turn_line(agent.provider, kRestartClosingNote)); !r)
        return std::unexpected(std::move(r.error()));
      continue;
    }
    // Read before the record: a message that comes after it is newer than this entry.
    auto newest = last_user_entry_id(s, *agent_id);
    if (!newest) return std::unexpected(std::move(newest.error()));
    if (!s.tables->add_restart_continuation(*agent_id)) continue;  // a message came first
    found.push_back({*agent_id, *newest});
  }
  return found;
}

// Takes the vector by value, so each entry can be moved into its own task. The tasks are spawned
// in order, but none waits for another to finish.
void start_restart_continuations(std::shared_ptr<const AgentServices> services, std::vector<RestartContinuation> entries) {
  // Each task's lambda owns what its coroutine reads.
  for (auto& entry : entries) {
    auto loop = services->loop;
    spawn_logged(loop, "agent restart continuation", [services, entry = std::move(entry)]() -> asio::awaitable<void> {
      co_await continue_turn_after_restart(services, entry);
    });
  }
}

}  // namespace wendro::daemon::agent
