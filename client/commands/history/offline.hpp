#pragma once
// The three `wendro history` subcommands that work on the node's own files, for when neither
// the daemon nor the app can: `config` lists the config versions and the pre-update database
// copies, `restore-config` writes a stored config version back into config.toml (recording the
// config it replaces), and `restore-db` puts a pre-update copy back as the live database. They
// run before any connection is made and need --offline.

#include <filesystem>
#include <optional>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "util/error.hpp"

namespace wendro::client {

// The daemon's data folder: --data-dir; else, when --config was given, the one that config
// path implies (its folder, or the one above a "config" folder, then "data"); else the
// standard data folder. A config path taken from the defaults does not count as given.
Result<std::filesystem::path> resolve_daemon_data_dir(const std::optional<std::filesystem::path>& data_dir,
                                                      bool config_given, const std::filesystem::path& config_path);

// None unless the command is `history config|restore-config|restore-db`; else its outcome.
std::optional<Result<void>> run_history_offline(const cli::Matches& command, const Console& console);

}  // namespace wendro::client
