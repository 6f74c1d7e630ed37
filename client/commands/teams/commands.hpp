#pragma once
// `wendro team`: list and inspect teams, their workers and live roster, create and delete a
// team, record its summary and restart its leader's context. Each subcommand sends one team
// request and waits for the reply about that team.

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/client_message/client_message.hpp"

namespace wendro::client {

// Every `team` subcommand but `mcp`, which serves tools instead.
bool is_team_command(const cli::Matches& command);

// The request of a parsed `team` subcommand, or the error that stops it before anything is sent.
Result<ClientMessage> team_request(const cli::Matches& command);

Task<Result<void>> run_team_command(const cli::Matches& command, DaemonConnection& connection, const Console& console);

}  // namespace wendro::client
