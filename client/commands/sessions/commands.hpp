#pragma once
// The session commands on an open connection: new, ls, send, attach, kill, adopt, open, tag
// and export, each one request, its reply and a fixed printed form.

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"

namespace wendro::client {

// True for the first word of a session command.
bool is_session_command(const cli::Matches& command);
Task<Result<void>> run_session_command(const cli::Matches& command, DaemonConnection& connection,
                                       const Console& console);

}  // namespace wendro::client
