#pragma once
// Runs the parsed command: the local commands (profiles, known identities, the local daemon's
// files) without a connection, the daemon-bound ones after resolving the target and the token.
// Returns the process exit status; errors are printed here ("Error: ..." with its causes).

#include <boost/asio/awaitable.hpp>

#include "client/cli/matches.hpp"
#include "client/cli/root_options.hpp"

namespace wendro::client {

boost::asio::awaitable<int> run_command(const RootOptions& root, const cli::Matches& command);

}  // namespace wendro::client

namespace wendro::client {

struct Console;
// The same, writing to the given console (tests read back what a run printed).
boost::asio::awaitable<int> run_command_on(const RootOptions& root, const cli::Matches& command,
                                           const Console& console);

}  // namespace wendro::client
