#pragma once
// Where the agent program's own files (login files, saved conversations) of the account an agent
// runs as are kept: that account's home when the daemon acts for every account, else the
// daemon's own home, the same home the agent's program is started with.

#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/platform/os_users.hpp"

namespace wendro::daemon::agent {

// The name must have passed check_agent_run_as_user. None: the account's files cannot be read
// from the host (an account whose work runs in a sandbox container).
// Errors: "no home folder for {}", "the daemon's account has no home folder".
Result<std::optional<std::filesystem::path>> agent_cli_home(const platform::OsUsers& users, const std::optional<std::string>& name);

}  // namespace wendro::daemon::agent
