#pragma once
// The connection's input requests, served in one place: a prompt (`send_input`), terminal
// bytes (`send_pty_input`), a terminal size (`resize_pty`) and the right to do them
// (`claim_session`). The connection runs them one at a time in arrival order and writes the
// replies returned here before it takes the next one. The authorization gate and the request
// forwarding to a session's owner have run before (the server core's dispatch and session
// routing); what reaches here is served on this node, or typed straight to the owner.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/session_control/control_services.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::session_control {

// Who sent the request: the connection's own id (compared with the session's claim, whatever
// `connection_id` the request carries) and the name the client gave itself.
struct IoCaller {
  std::string connection_id;
  std::optional<std::string> client_name;
};

// The replies for the requesting connection, in order (possibly none). Input served on this
// node, written or refused, ends with the `project_updated` of its session's project when that
// project was marked active; input handed to another node touches nothing here.
boost::asio::awaitable<std::vector<ServerMessage>> handle_io_message(const ControlServices& services,
                                                                      ClientMessage request, IoCaller caller);

}  // namespace wendro::daemon::session_control
