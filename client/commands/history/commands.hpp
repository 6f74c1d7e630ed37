#pragma once
// `wendro history`: the change history through the daemon (list, show, restore). The three
// subcommands that work on the node's local files never connect (client/commands/history/offline.hpp).

#include <optional>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"

namespace wendro::client {

// `history list`, `show` and `restore`.
bool is_history_command(const cli::Matches& command);
Task<Result<void>> run_history_command(const cli::Matches& command, DaemonConnection& connection,
                                       const Console& console);

}  // namespace wendro::client
