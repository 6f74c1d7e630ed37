#pragma once
// Terminal input for a session that another node runs: sent straight to its owner as a peer
// message, for the connection that typed it (the owner checks its claim).

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/session/session_manager.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::session_control {

// For a session not live here, the owner's record is waited for (at most 5 lookups 100 ms
// apart). None when the session is live here, standalone, or has no other owner recorded; when
// this node's copy of the session does not show `connection_id` as its claim holder (the
// caller forwards the input as a request, whose answer carries a refusal); or when the direct
// send failed (WARN), so that the caller goes on as for a local session. Otherwise the (empty)
// replies of input handed to the owner.
boost::asio::awaitable<std::optional<std::vector<ServerMessage>>> send_pty_input_to_owner(
    SessionManager& sessions, const Uuid& session_id, std::string bytes, const std::string& connection_id);

}  // namespace wendro::daemon::session_control
