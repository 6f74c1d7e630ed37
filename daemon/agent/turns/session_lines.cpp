/*
 * Puts lines made by the daemon into a live session's output. report_start_failure sends the
 * turn's input first and, only when that fails, builds a failure line and passes it to
 * inject_session_line. Neither function returns an error, so a caller learns of trouble only
 * through the log or the session's output.
 */
#include "daemon/agent/turns/session_lines.hpp"

#include "daemon/agent/turns/lines.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/session/agent_program/agent_failure.hpp"
#include "daemon/session/output/stream.hpp"
#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::agent {

namespace {

const Log& agent_log() {
  // Built on the first call; the language makes that initialisation thread-safe.
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

}  // namespace

void inject_session_line(const AgentServices& services, const Uuid& session_id, std::string_view line) {
  auto session = services.sessions->get_session(session_id);
  if (!session) {
    agent_log().warn("agent session ended before its recovery finished",
                     {kv("session_id", session_id.to_string()), kv("error", session.error().to_string())});
    return;
  }
  session::publish_output_chunk((*session)->output(), std::string(line));
}

void report_start_failure(const AgentServices& services, const db::AgentInfoRow& agent, const Uuid& session_id,
                          std::string input) {
  auto sent = session::send_input_text(*services.sessions, session_id, std::move(input));
  if (sent) return;
  // One error text serves the log, the classification and the failure line.
  const auto detail = sent.error().to_string();
  agent_log().warn("agent could not start", {kv("agent_id", agent.id), kv("detail", detail)});
  inject_session_line(services, session_id,
                      failed_turn_line(agent.provider, session::classify_spawn_failure(detail), detail));
}

}  // namespace wendro::daemon::agent
