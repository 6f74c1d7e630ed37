#pragma once
// `wendro factory`: every subcommand fetches the board once on the command's connection,
// resolves its arguments against it and sends at most one change, then prints its line or
// view on standard output.

#include <optional>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"

namespace wendro::client {

// `users sign-in`, answered without a daemon; none for every other command.
std::optional<Result<void>> run_factory_local(const cli::Matches& command, const Console& console);

bool is_factory_command(const cli::Matches& command);
Task<Result<void>> run_factory_command(const cli::Matches& command, DaemonConnection& connection, const Console& console);

}  // namespace wendro::client
