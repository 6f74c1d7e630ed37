#pragma once
// Registers the session control requests with the server core: `new_session` and
// `kill_session` in tasks of their own, `open_terminal` on the request runner, and the input
// requests (`claim_session`, `send_pty_input`, `send_input`, `resize_pty`) on the connection's
// in-order input task. Each handler sends its replies in order; a kill then publishes the
// session's id on the session-killed channel. `tag_session`, `rename_session`,
// `set_layout_slot` and `export_session` run on the route the server core gives them.

#include <map>
#include <memory>

#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/session_control/control_services.hpp"

namespace wendro::daemon::session_control {

// `services` is only reached when a request arrives (a table built to list kinds needs none).
void add_session_control_handlers(server::HandlerTable& table, std::shared_ptr<const ControlServices> services);

// The input requests a peer forwards for sessions that run here (`send_pty_input`,
// `send_input`, `resize_pty`), served on this node for the connection that typed them: the
// request's `connection_id`, which the sending node wrote. A refusal is answered, so that it
// reaches the typing client through the sender.
std::map<ClientMessageKind, server::RequestHandler> forwarded_input_handlers(std::shared_ptr<const ControlServices> services);

}  // namespace wendro::daemon::session_control
