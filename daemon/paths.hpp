#pragma once
// Where the daemon keeps its files: the data directory under $XDG_DATA_HOME (default
// ~/.local/share/wendro) and config.toml under $XDG_CONFIG_HOME (default ~/.config/wendro),
// which "--config <path>" overrides.

#include <filesystem>

#include "util/error.hpp"
#include "daemon/process_modes.hpp"

namespace wendro::daemon {

Result<std::filesystem::path> data_dir();
// The data directory, created (0700) when missing.
Result<std::filesystem::path> ensure_data_dir();
// The argument after the first "--config", else the default location.
Result<std::filesystem::path> daemon_config_path(ArgList args);
Result<std::filesystem::path> daemon_config_dir(ArgList args);

}  // namespace wendro::daemon
