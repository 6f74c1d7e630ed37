#pragma once
// Starting sessions for clients: `new_session` (a terminal or agent session in a folder, for a
// project or not) and `open_terminal` (a plain terminal running a shell or program).
//
// `new_session` resolves, in order, the project, the target node (this node runs every
// session: naming another is refused), the OS account (the request's, the project's "*"
// entry, the node's default session user), the command (the request's, the project's default
// shell, the session manager's default) and a layout slot's setup step, which runs before the
// command through the shell as "{setup} && {command}". A terminal started as another account
// must still run 400 ms after its start, or the request is refused with what it printed.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "daemon/session_control/control_services.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/layout/workspace_layout.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::session_control {

inline constexpr auto kRunAsCheckDelay = std::chrono::milliseconds(400);

// The first slot with that id, walking the layouts in order and each pane tree depth first;
// none for a project without a workspace or layouts, or an unreadable one.
std::optional<LayoutSlot> find_layout_slot(const db::ProjectRow& project, const Uuid& slot_id);

// "{setup} && {command}", both trimmed of surrounding white space.
std::string chain_setup_command(std::string_view setup, std::string_view command);

// What a run-as terminal printed before it ended, without escapes: over 2048 bytes its first
// 512, "\n…\n" and its last 1536 (on character boundaries); trimmed; "the run-as wrapper
// exited immediately" when nothing is left.
std::string run_as_failure_reason(std::string_view captured);

// Creates the session on the services' session loop, which outlives every connection (a held
// terminal's link stays on the loop it was made on), and resumes the request where it ran.
boost::asio::awaitable<Result<SessionInfo>> create_on_session_loop(const ControlServices& services,
                                                                   session::CreateSessionRequest create);

// One `session_created`, or one `error` naming the refusal. Tells no other connection: see
// run_new_session_offloop.
boost::asio::awaitable<std::vector<ServerMessage>> new_session(const ControlServices& services,
                                                               client_message::NewSession request);

// Serves one `new_session` request on a task of its own on the session loop (the connection's
// loop goes on, and the answer leaves from where the session was made): the
// `session_created` reply goes out on the session-created broadcast, which every connection
// follows, this one included; to a connection the broadcast does not reach
// (`hears_broadcast` false: a session credential's) it goes directly, as every other reply
// does. A client that has gone drops the remaining replies: the error of its writer.
boost::asio::awaitable<Result<void>> run_new_session_offloop(const ControlServices& services,
                                                             client_message::NewSession request,
                                                             server::ClientOutbound out, bool hears_broadcast);

// One `terminal_opened` whose record names the shell kind, or one `error`. An empty command
// runs `$SHELL`, else /bin/sh.
boost::asio::awaitable<std::vector<ServerMessage>> open_terminal(const ControlServices& services,
                                                                 client_message::OpenTerminal request);

}  // namespace wendro::daemon::session_control
