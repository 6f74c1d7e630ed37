#pragma once
// Loading config.toml: created complete with fresh secrets on the first run; on later runs read,
// filled in where something is missing, moved out of legacy shapes, and written back only when
// one of those steps changed it.

#include <filesystem>
#include <optional>

#include "daemon/config/daemon_config.hpp"
#include "daemon/core/process_modes.hpp"
#include "util/error.hpp"

namespace wendro::config {

struct LoadedConfig {
  DaemonConfig config;
  // Whether the file held a `[cluster]` section (false for a configuration created here).
  bool had_cluster_section = false;
  // Set when the load changed the configuration and left writing it back to its caller: the
  // file to write (save_loaded_config).
  std::optional<std::filesystem::path> unsaved_at;
};

// `reload` is set by the file watcher: a `user_secret` is then left in place (it is converted
// only at start-up), and a file that still holds one is not written back.
// Blocks (file system, key derivation): run it on a thread meant for blocking work.
Result<LoadedConfig> load_config(const std::filesystem::path& config_path, bool reload);

// The start-up load of the configuration the process arguments name; sets the process umask to
// 077 first.
Result<LoadedConfig> load_config_startup(daemon::ArgList args);

// The same load, but what it changed is left for save_loaded_config: the daemon's start writes
// it back beside opening the store, so the two waits on the disk overlap. Nothing the load
// changed may be used outside the process before that save has finished.
Result<LoadedConfig> load_config_startup_unsaved(daemon::ArgList args);

// Writes back what a start-up load changed (`unsaved_at`), with its history.
Result<void> save_loaded_config(const std::filesystem::path& path, const DaemonConfig& config);

}  // namespace wendro::config
