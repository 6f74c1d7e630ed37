/*
 * Turns the loaded configuration into the plain values the start-up phases read, and keeps the
 * process-wide flag for who runs this node. The individual fields are copied out first and the
 * whole configuration is moved into the result last.
 */
#include "daemon/startup/startup_config.hpp"

#include <atomic>

#include "daemon/config/config_load.hpp"
#include "daemon/core/paths.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"

namespace wendro::daemon {

Result<StartupConfig> load_startup_config(ArgList args) {
  auto path = daemon_config_path(args);
  if (!path) return std::unexpected(path.error());
  auto loaded = config::load_config_startup(args);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const config::DaemonConfig& d = loaded->config;
  StartupConfig c;
  c.config_path = *path;
  c.bind = d.bind;
  c.port = d.port;
  c.token = d.token;
  c.display_name = d.display_name;
  c.managed_by_app = d.managed_by_app;
  c.drain_timeout_secs = d.drain_timeout_secs;
  c.output_keep_rows = d.output_keep_rows;
  c.output_max_age_days = d.output_max_age_days;
  c.cluster_section = loaded->had_cluster_section;
  if (d.cluster) {
    if (d.cluster->node_id) c.cluster_node_id = d.cluster->node_id->to_string();
    c.cluster_peers_empty = d.cluster->peers.empty();
    c.cluster_peer_nodes_empty = d.cluster->peer_nodes.empty();
  }
  c.include_dns_name = d.tls_cert.has_value() && d.tls_key.has_value();
  if (d.audit_log_path && !d.audit_log_path->empty()) c.audit_log_path = *d.audit_log_path;
  // The reference d points into loaded->config, so this move has to stay after the last read
  // through d.
  c.loaded = std::move(loaded->config);
  return c;
}

namespace {
std::atomic<bool> managed_by_app_flag{false};
}  // namespace

// Relaxed order is enough because the flag stands alone and no other data is published through it.
void set_managed_by_app(bool managed) { managed_by_app_flag.store(managed, std::memory_order_relaxed); }
bool is_managed_by_app() { return managed_by_app_flag.load(std::memory_order_relaxed); }

std::string token_fingerprint(std::string_view token) {
  return crypto::hex32(crypto::sha256(crypto::as_bytes(token))).substr(0, 8);
}

// With the section and the start flag set but no peers, an app-managed node starts clustered only
// if it has pinned peer nodes.
bool is_cluster_start(const StartupConfig& c) {
  if (!c.cluster_section || !c.cluster_start) return false;
  if (!c.cluster_peers_empty) return true;
  return !c.cluster_peer_nodes_empty || !c.managed_by_app;
}

}  // namespace wendro::daemon
