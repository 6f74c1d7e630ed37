#pragma once
// Loading config.toml: created complete with fresh secrets on the first run; on later runs read,
// filled in where something is missing, moved out of legacy shapes, and written back only when
// one of those steps changed it.

#include <filesystem>

#include "daemon/config/daemon_config.hpp"
#include "daemon/core/process_modes.hpp"
#include "util/error.hpp"

namespace wendro::config {

struct LoadedConfig {
  DaemonConfig config;
  // Whether the file held a `[cluster]` section (false for a configuration created here).
  bool had_cluster_section = false;
};

// `reload` is set by the file watcher: a `user_secret` is then left in place (it is converted
// only at start-up), and a file that still holds one is not written back.
// Blocks (file system, key derivation): run it on a thread meant for blocking work.
Result<LoadedConfig> load_config(const std::filesystem::path& config_path, bool reload);

// The start-up load of the configuration the process arguments name; sets the process umask to
// 077 first.
Result<LoadedConfig> load_config_startup(daemon::ArgList args);

}  // namespace wendro::config
