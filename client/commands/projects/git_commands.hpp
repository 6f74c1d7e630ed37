#pragma once
// `wendro git`: one git request on a project's repository per run, its answer printed.

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/server_message/files/git.hpp"

namespace wendro::client {

bool is_git_command(const cli::Matches& command);
Task<Result<void>> run_git_command(const cli::Matches& command, DaemonConnection& connection, const Console& console);

// The status as the command prints it.
std::string git_status_text(const server_message::GitStatusResult& status);
// The repository list of `wendro git repos`.
std::string git_repos_text(const server_message::GitReposResult& repos);

}  // namespace wendro::client
