#pragma once
// Hot reload of config.toml: a watch on its folder wakes a task that settles for 200 ms, loads
// the file again (reload mode), swaps it in and applies the settings that can change live.
// `bind`, `port` and `token` only warn that a restart is needed.

#include <chrono>
#include <filesystem>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/config/live_targets.hpp"

namespace wendro::config {

inline constexpr std::chrono::milliseconds kReloadSettle{200};

// Starts the watch and the reload task on `ex`; loads run on `blocking`. A failure is logged
// and leaves hot reload off; the daemon runs on.
void start_config_watcher(const boost::asio::any_io_executor& ex, const boost::asio::any_io_executor& blocking,
                          const std::filesystem::path& config_path, ReloadState state);

// Applies what changed from `old_config` to `new_config` to the live targets (the reload's
// steps after the swap).
void apply_config_changes(const DaemonConfig& old_config, const DaemonConfig& new_config, const ReloadState& state);

}  // namespace wendro::config
