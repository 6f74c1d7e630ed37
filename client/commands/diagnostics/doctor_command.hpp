#pragma once
// `wendro doctor`: the checks of the node as this machine's client sees it. The cluster section
// runs on connections of its own; when it cannot run it says so and the command still succeeds.

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "client/cli/root_options.hpp"

namespace wendro::client {

bool is_doctor_command(const cli::Matches& command);
Task<int> run_doctor_command(const RootOptions& root, const cli::Matches& command, const Console& console);

}  // namespace wendro::client
