#pragma once
// The configuration values the start-up phases read, loaded in one call. This is the one seam
// between the loader and start-up: swapping the loader changes only load_startup_config.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "daemon/config/daemon_config.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/process_modes.hpp"

namespace wendro::daemon {

struct StartupConfig {
  std::filesystem::path config_path;
  bool cluster_section = false;  // the file held a [cluster] section
  bool cluster_start = false;    // never stored in config.toml: set by the loader (names_a_cluster)
  // The configuration as loaded: the first snapshot of the shared configuration that hot reload
  // swaps, and what start-up reads.
  config::ConfigSnapshot loaded = std::make_shared<const config::DaemonConfig>();
  // Set when the load changed the file's configuration and left the write-back to start-up: the
  // file to write. Start-up writes it beside opening the store, before anything is served.
  std::optional<std::filesystem::path> unsaved_at;
};

// The [cluster] section's node id as text, when there is one.
std::optional<std::string> cluster_node_id(const config::DaemonConfig& config);
// The audit log's file; none (no audit log) when the setting is absent or empty.
std::optional<std::filesystem::path> audit_log_path(const config::DaemonConfig& config);
// The local addresses include the DNS name when both tls_cert and tls_key are set.
bool include_dns_name(const config::DaemonConfig& config);

// Blocking: reads the configuration file the arguments name (or the default one); what the
// load changed is written back by save_startup_changes.
Result<StartupConfig> load_startup_config(ArgList args);
// Blocking: writes back what load_startup_config changed, if anything.
Result<void> save_startup_changes(const StartupConfig& config);

// Whether the desktop application runs this node (`managed_by_app`). Set once by start-up
// from the loaded configuration and read without locking; false until then.
void set_managed_by_app(bool managed);
bool is_managed_by_app();

// The first 8 hex digits of the token's SHA-256: enough to tell tokens apart in a log, and
// nothing of the token itself.
std::string token_fingerprint(std::string_view token);

// The cluster start flag: the section has a node id and names at least one peer, pinned peer
// node or member. Every new configuration gets a [cluster] section with a node id of its own, so
// the section alone does not make a cluster: a node stays standalone until it is given peers.
bool names_a_cluster(const config::DaemonConfig& config);

// A cluster start needs a [cluster] section and the start flag, and, when the section names no
// peers, pinned peer nodes or a node not run by the desktop app. Every other start is standalone.
bool is_cluster_start(const StartupConfig& config);

}  // namespace wendro::daemon
