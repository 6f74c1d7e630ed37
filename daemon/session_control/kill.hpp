#pragma once
// Killing a session on request: this node runs every session it knows, so the kill is always
// local. The session's process ends, its record and stored row go, the audit log gets
// "session_killed" and the requester is answered `session_killed`; the caller then tells every
// connection through the session-killed channel.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/session_control/control_services.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::session_control {

// A session this node does not have is still reaped (its stored row deleted), but answered
// `error` "session <id> not found": nothing was killed, and no connection is told of a kill.
boost::asio::awaitable<std::vector<ServerMessage>> kill_session(const ControlServices& services, Uuid session_id);

}  // namespace wendro::daemon::session_control
