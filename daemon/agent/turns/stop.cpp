/*
 * Answers permission requests and ends an agent's turns. An approval is written to the Claude
 * process first and then published in the session's output. interrupt_agent_turn tries the mild
 * ways first, closing a turn that waits for its usage limit or interrupting the running program.
 * When the interrupt fails it falls back to stop_agent_reply, which aborts the capture, kills the
 * session, closes the open turn and clears the agent's session id, in that order.
 */
#include "daemon/agent/requests.hpp"

#include <map>

#include "daemon/agent/turns/capture.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "daemon/agent/turns/recovery.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session/session_manager.hpp"
#include "util/json/writer.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

std::shared_ptr<session::SdkProcess> process_of(session::Session& session) {
  // Null when the backend is empty or not an SdkProcess, so callers test the result before using
  // it.
  return session.with_state([](session::SessionState& st) { return std::dynamic_pointer_cast<session::SdkProcess>(st.backend); });
}

}  // namespace

// Runs its database and session calls directly on the calling thread, without handing them to the
// blocking pool.
Result<void> handle_approve_agent_permissions(const AgentServices& s, const client_message::ApproveAgentPermissions& request) {
  const auto id = request.agent_id.to_string();
  auto agent = load_agent_record(*s.db, request.agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (agent->provider != AgentProvider::Claude) return failf("agent {} does not use Claude permissions", id);
  if (!agent->session_id) return failf("agent {} has no running agent", id);
  if (request.request_ids.empty()) return fail("at least one permission request id is required");
  auto session_id = Uuid::parse(*agent->session_id);
  if (!session_id) return failf("agent {} has no running agent", id);
  auto session = s.sessions->get_session(*session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  const auto info = (*session)->info();
  if (info.mode != SessionMode::Sdk) return failf("session {} is not an SDK session", session_id->to_string());
  if (info.provider != AgentProvider::Claude) return failf("session {} does not use Claude permissions", session_id->to_string());
  auto handles = session::claude_permission_handles((*session)->with_state([](session::SessionState& st) { return st.backend; }));
  if (!handles || handles->exited->load()) return fail("agent process is not running");
  // Requests are answered one at a time and the first error ends the loop. With ids a and b where
  // b is not pending, a has already been answered when the error returns.
  for (const auto& request_id : request.request_ids) {
    auto entry = handles->permissions->take(request_id);
    if (!entry) return failf("permission request {} is not pending", request_id);
    // Stays without a value when the client sent no answers for this id, which differs from an
    // empty set of answers.
    std::optional<std::map<std::string, json::Value>> answers;
    if (auto found = request.answers.find(request_id); found != request.answers.end()) {
      answers.emplace();
      for (const auto& [question, answer] : found->second) answers->emplace(question, json::Value(answer));
    }
    auto line = session::build_permission_allow(request_id, *entry, answers, request.remember);
    // Written before it is published, so the transcript never shows an answer whose write failed.
    if (auto r = session::write_sdk_json_line(*handles->stdin_writer, line); !r) return r;
    // The answer enters the transcript in order with the agent's lines, which clears the wait.
    session::publish_output_chunk((*session)->output(), json::to_canonical(line));
  }
  return {};
}

asio::awaitable<Result<void>> stop_agent_reply(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  auto agent = co_await run_blocking(pool, [&] { return load_agent_record(*s.db, agent_id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  cancel_recovery_wait(s, agent_id);
  // The capture goes first, so that its own closing of the turn never races the stop's.
  s.tables->abort_capture(agent_id);
  // Without a session id, or with one that does not parse, there is nothing to kill and the steps
  // below still close the turn.
  if (agent->session_id)
    if (auto sid = Uuid::parse(*agent->session_id)) co_await session::kill_local_session(*s.sessions, *sid, pool, s.db);
  co_return co_await run_blocking(pool, [&]() -> Result<void> {
    // Closed here because the capture that would otherwise do it has been aborted. If closing
    // fails, the agent keeps its session id.
    if (auto r = close_open_turn(s, agent_id, agent->provider, kResponseStoppedText); !r) return r;
    // Three outcomes: a database error, no row because the agent is gone, or the updated row,
    // which is then broadcast.
    auto cleared = db::set_agent_session(*s.db, agent->id, std::nullopt);
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    if (!*cleared) return failf("agent {} not found", agent_id.to_string());
    broadcast_agent(s, **cleared);
    return {};
  });
}

asio::awaitable<Result<void>> interrupt_agent_turn(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  auto agent = co_await run_blocking(*s.blocking, [&] { return load_agent_record(*s.db, agent_id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  // A turn waiting for its usage limit has no running reply to interrupt: the wait ends it.
  if (cancel_recovery_wait(s, agent_id))
    co_return co_await run_blocking(*s.blocking, [&] { return close_open_turn(s, agent_id, agent->provider, kResponseStoppedText); });
  // Starts out as a failure, so that an agent without a usable session id goes straight to the
  // stop below.
  Result<void> interrupted = fail("the agent has no runtime session");
  // Stays false for an agent without a session id: there was no interrupt to try, so the stop
  // happens without a log entry.
  bool log_failure = false;
  if (agent->session_id) {
    log_failure = true;
    if (auto sid = Uuid::parse(*agent->session_id)) {
      const auto session_id = *sid;
      interrupted = co_await run_blocking(*s.blocking, [&]() -> Result<void> {
        auto session = s.sessions->get_session(session_id);
        if (!session) return std::unexpected(std::move(session.error()));
        const auto info = (*session)->info();
        if (info.mode != SessionMode::Sdk) return failf("session {} is not an SDK session", session_id.to_string());
        // Server-mode back ends (Codex, OpenCode) stop their turn themselves.
        if (info.provider == AgentProvider::Codex || info.provider == AgentProvider::OpenCode)
          return session::interrupt_backend_turn(*s.sessions, session_id);
        auto process = process_of(**session);
        if (!process || process->exited()) return fail("agent process is not running");
        // This error does not reach the client: it is logged below and the turn is stopped
        // instead.
        if (info.provider != AgentProvider::Claude) return fail("this agent can only be stopped");
        return session::send_sdk_control(*s.sessions, session_id, json::Object{{"subtype", "interrupt"}});
      });
    }
  }
  if (interrupted) co_return interrupted;
  if (log_failure)
    agent_log().info("agent could not take an interrupt, stopping its turn instead",
                     {kv("agent_id", agent_id.to_string()), kv("error", interrupted.error().to_string())});
  co_return co_await stop_agent_reply(services, agent_id);
}

}  // namespace wendro::daemon::agent
