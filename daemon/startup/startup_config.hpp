#pragma once
// The configuration values the start-up phases read, loaded in one call. This is the one seam
// between the loader and start-up: swapping the loader changes only load_startup_config.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "daemon/config/daemon_config.hpp"
#include "daemon/core/process_modes.hpp"

namespace wendro::daemon {

struct StartupConfig {
  std::filesystem::path config_path;
  std::string bind = "127.0.0.1";
  std::uint16_t port = 9178;
  std::optional<std::string> token;
  std::optional<std::string> display_name;
  bool managed_by_app = false;
  std::uint64_t drain_timeout_secs = 10;
  std::uint64_t output_keep_rows = 50000;
  std::uint32_t output_max_age_days = 30;
  std::optional<std::string> cluster_node_id;  // the [cluster] section's node_id
  bool cluster_section = false;
  bool cluster_start = false;  // never stored in config.toml; nothing sets it yet
  bool cluster_peers_empty = true;
  bool cluster_peer_nodes_empty = true;
  bool include_dns_name = false;  // both tls_cert and tls_key set
  std::optional<std::filesystem::path> audit_log_path;  // no audit log when absent
  // The whole configuration as loaded: the initial value of the shared configuration that hot
  // reload swaps, and the input of the feature flags.
  config::DaemonConfig loaded;
};

// Blocking: reads the configuration file the arguments name (or the default one).
Result<StartupConfig> load_startup_config(ArgList args);

// Whether the desktop application runs this node (`managed_by_app`). Set once by start-up
// from the loaded configuration and read without locking; false until then.
void set_managed_by_app(bool managed);
bool is_managed_by_app();

// The first 8 hex digits of the token's SHA-256: enough to tell tokens apart in a log, and
// nothing of the token itself.
std::string token_fingerprint(std::string_view token);

// A cluster start needs a [cluster] section and the start flag, and, when the section names no
// peers, pinned peer nodes or a node not run by the desktop app. Every other start is standalone.
bool is_cluster_start(const StartupConfig& config);

}  // namespace wendro::daemon
