#pragma once
// `wendro internal`: the commands the agents' hooks run inside a session. Each opens its own
// connection to the session's daemon. Outside a session they do nothing and succeed, so a
// hook never breaks the agent program that runs it.

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/daemon_connection.hpp"
#include "client/root_options.hpp"

namespace wendro::client {

bool is_internal_command(const cli::Matches& command);

// The exit status of the hook command.
Task<int> run_internal_command(const RootOptions& root, const cli::Matches& command, const Console& console);

}  // namespace wendro::client
