#pragma once
// The commands about this machine's daemon that need no connection: `daemon get-token`,
// `daemon get-config`, `daemon status [--json]`, `daemon start|stop|restart` and `version`.

#include <filesystem>
#include <optional>
#include <string>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "util/error.hpp"

namespace wendro::client {

// The unit file of a system or per-user service install, when there is one.
struct ServiceStatus {
  bool installed = false;
  bool user_install = false;
  std::optional<std::string> binary, config;
};
ServiceStatus query_daemon_service();

// The installed daemon: beside this program, the per-user install, the system install.
std::optional<std::filesystem::path> find_installed_daemon();
std::filesystem::path default_daemon_path();
// The pid in the daemon's lock file names a live wendrod (not a terminal holder).
bool daemon_process_running();

Result<void> run_daemon_command(const cli::Matches& command, const Console& console);
Result<void> print_version(const Console& console);

}  // namespace wendro::client
