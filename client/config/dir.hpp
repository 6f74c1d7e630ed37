#pragma once
// The folders the client reads on this machine: its own configuration folder (profiles.toml,
// known_nodes.toml, local-daemon.toml, and the local daemon's config.toml), the former
// product's configuration folder, and the local daemon's data folder (its lock file).

#include <filesystem>

#include "util/error.hpp"

namespace wendro::client {

// "$XDG_CONFIG_HOME/wendro" (an absolute XDG_CONFIG_HOME), else "$HOME/.config/wendro"; the
// error "could not determine the Wendro config directory" when neither is set.
Result<std::filesystem::path> client_config_dir();
// The same base with the former product's folder "zaph".
Result<std::filesystem::path> legacy_config_dir();
// "$XDG_DATA_HOME/wendro", else "$HOME/.local/share/wendro".
Result<std::filesystem::path> daemon_data_dir();
// "$XDG_CACHE_HOME/wendro", else "$HOME/.cache/wendro": what the client may forget at any time.
Result<std::filesystem::path> client_cache_dir();

}  // namespace wendro::client
