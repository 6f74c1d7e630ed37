#pragma once
// The few session manager calls the agent handlers make on an agent's runtime session, kept
// here so that a handler needs neither the session manager's header nor the session layer's
// kill and input headers (seconds of each optimised compile).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/agent/services.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

// Whether this node holds the session.
bool holds_session(const AgentServices& s, const Uuid& session_id);

// Ends the session on this node (session::kill_local_session, with the services' store).
boost::asio::awaitable<void> kill_agent_session(const AgentServices& s, Uuid session_id, boost::asio::thread_pool& pool);

// A control request to the session's agent program (session::send_sdk_control).
Result<void> send_agent_control(const AgentServices& s, const Uuid& session_id, json::Value request);

}  // namespace wendro::daemon::agent
