/*
 * Passes three session calls from the agent handlers on to the session layer, taking the session
 * manager from the shared services.
 */
#include "daemon/agent/sessions.hpp"

#include <utility>

#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::agent {

bool holds_session(const AgentServices& s, const Uuid& session_id) {
  return static_cast<bool>(s.sessions->find_session(session_id));
}

// The id is copied into the coroutine, but the services and the pool are references and must
// outlive the wait.
boost::asio::awaitable<void> kill_agent_session(const AgentServices& s, Uuid session_id, boost::asio::thread_pool& pool) {
  co_await session::kill_local_session(*s.sessions, session_id, pool, s.db);
}

Result<void> send_agent_control(const AgentServices& s, const Uuid& session_id, json::Value request) {
  return session::send_sdk_control(*s.sessions, session_id, std::move(request));
}

}  // namespace wendro::daemon::agent
