#pragma once
// `wendro task`: list, create, show, change, delete, cancel, fire, pause and resume the
// cluster's scheduled tasks. Each subcommand sends one task request, waits for the reply about
// that task and prints a line or a table. Local input (schedule, pause length, agent flags) is
// checked before anything is sent.

#include <optional>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "client/commands/tasks/text.hpp"
#include "protocol/client_message/client_message.hpp"

namespace wendro::client {

bool is_task_command(const cli::Matches& command);

// The request of a parsed `task` subcommand (`now` dates a --for pause), or the error that
// stops it before anything is sent.
Result<ClientMessage> task_request(const cli::Matches& command, const Timestamp& now);

Task<Result<void>> run_task_command(const cli::Matches& command, DaemonConnection& connection, const Console& console);

// An `update_task` carrying only the pause change; the task of its `task_updated` reply.
Task<Result<wendro::Task>> set_task_pause(DaemonConnection& connection, const Console& console, Uuid task_id,
                                          TaskPauseChange change, std::optional<Uuid> node);

}  // namespace wendro::client
