#pragma once
// `wendro internal plugin-exec --env K=V ... -- PROGRAM ARGS...`: the program a plugin command of
// mode "session" runs in its terminal. It sets the plugin's variables (its request among them)
// and replaces this process with the program, found on the search path when it is a bare name.

#include "client/cli/matches.hpp"
#include "client/console.hpp"

namespace wendro::client {

bool is_plugin_exec(const cli::Matches& command);

// Returns only when the program could not be started: the exit status to end with (127).
int run_plugin_exec(const cli::Matches& command, const Console& console);

}  // namespace wendro::client
