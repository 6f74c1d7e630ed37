#pragma once
// Where the daemon keeps its files: the data directory under $XDG_DATA_HOME (default
// ~/.local/share/wendro) and config.toml under $XDG_CONFIG_HOME (default ~/.config/wendro).
// "--config <path>" names another configuration file, and its data directory goes with it:
// the file's folder (or that folder's parent when it is named "config") joined with "data", so
// that daemons started with different files keep apart.

#include <filesystem>
#include <optional>

#include "util/error.hpp"
#include "daemon/core/process_modes.hpp"

namespace wendro::daemon {

// The process's arguments after the program name, recorded once at entry: the data directory
// follows a "--config" among them, and is resolved from the layout once, on first use.
void set_process_arguments(ArgList args);

// The path after the first "--config", or none when it is absent or last.
std::optional<std::filesystem::path> config_arg_path(ArgList args);

// Before the entry recorded the arguments (tests), each call resolves the default afresh.
Result<std::filesystem::path> data_dir();
// The data directory, created (0700) when missing: after the entry recorded the arguments it is
// made once, and later calls only name it.
Result<std::filesystem::path> ensure_data_dir();
// The file the first "--config" names (a former product's folder in it mapped to ours), else the
// default location.
Result<std::filesystem::path> daemon_config_path(ArgList args);
Result<std::filesystem::path> daemon_config_dir(ArgList args);

}  // namespace wendro::daemon
