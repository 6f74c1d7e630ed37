#pragma once
// `wendro task move` and `task move-abort`: hand a task and its run history to another node
// under an operation id that a failed move is resumed with, or abandon such a move.

#include <optional>
#include <string>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"

namespace wendro::client {

bool is_task_move_command(const cli::Matches& command);

// The command that repeats a move with its operation id made explicit.
std::string task_move_retry_command(const std::string& task, const std::string& from, const std::string& to,
                                    const std::string& working_dir, const std::optional<std::string>& project,
                                    const std::string& operation);

Task<Result<void>> run_task_move_command(const cli::Matches& command, DaemonConnection& connection,
                                         const Console& console);

}  // namespace wendro::client
