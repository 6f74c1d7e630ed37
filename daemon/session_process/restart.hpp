#pragma once
// Restarting a terminal session's program in place: the session keeps its id, output stream,
// subscribers and claim; only the program behind its terminal starts again, from the command
// it was first started with (a Claude Code program continues its conversation). A held terminal
// asks its holder to replace the child; a direct one gets a new pseudo-terminal child, swapped in
// before the old one is killed, with the process generation moved on so the old child's end is
// ignored. Either way the output carries a banner that resets the terminal's modes.

#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/session/session_manager.hpp"
#include "daemon/session_process/process_services.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::session_process {

// Leaves the alternate screen, switches mouse reporting, focus reporting and bracketed paste
// off, shows the cursor and resets the attributes, then starts a new line.
inline constexpr std::string_view kRestartBanner =
    "\x1b[?1049l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1004l\x1b[?2004l\x1b[?25h\x1b[0m\r\n";

inline constexpr std::string_view kUnknownCommand =
    "this terminal was started before the daemon last restarted, so its command is not known here; close it and "
    "open a new one";

// Errors: "session <id> not found", "... is not a terminal", "... runs on another node", "... has
// no running process", "... has already ended", the unknown-command text, "this terminal is not
// held by a holder process", "terminal holder link is closed", "... ended while its process
// restarted", and those of the run-as wrapping and the spawn.
boost::asio::awaitable<Result<void>> restart_terminal_process(SessionManager& sessions, Uuid id,
                                                              boost::asio::thread_pool& blocking);

// No reply on success (the banner shows in the session); one `error` "could not restart session
// <id>: <cause>" otherwise.
boost::asio::awaitable<std::vector<ServerMessage>> restart_pty_process(const ProcessServices& services,
                                                                       const client_message::RestartPtyProcess& request);

}  // namespace wendro::daemon::session_process
