/*
 * Turns the command-line arguments into the daemon's start settings, and answers two small
 * questions about them: a short label for a token, and whether to start as a cluster.
 */
#include "daemon/startup_config.hpp"

#include "daemon/config_standin.hpp"
#include "daemon/paths.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"

namespace wendro::daemon {

Result<StartupConfig> load_startup_config(ArgList args) {
  auto path = daemon_config_path(args);
  if (!path) return std::unexpected(path.error());
  auto loaded = load_standin_config(*path);
  if (!loaded) return std::unexpected(loaded.error());
  StartupConfig c;
  c.config_path = *path;
  c.bind = loaded->bind;
  c.port = loaded->port;
  c.token = loaded->token;
  c.display_name = loaded->display_name;
  c.drain_timeout_secs = loaded->drain_timeout_secs;
  // An absent limit leaves the default that `StartupConfig` carries.
  if (loaded->output_keep_rows) c.output_keep_rows = *loaded->output_keep_rows;
  if (loaded->output_max_age_days) c.output_max_age_days = *loaded->output_max_age_days;
  return c;
}

// Eight hex digits cover the first four bytes of the SHA-256 digest.
std::string token_fingerprint(std::string_view token) {
  return crypto::hex32(crypto::sha256(crypto::as_bytes(token))).substr(0, 8);
}

// With section and start set but no peers of either kind, the answer is true unless the app
// manages the daemon.
bool is_cluster_start(const StartupConfig& c) {
  if (!c.cluster_section || !c.cluster_start) return false;
  if (!c.cluster_peers_empty) return true;
  return !c.cluster_peer_nodes_empty || !c.managed_by_app;
}

}  // namespace wendro::daemon
