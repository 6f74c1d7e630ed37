/*
 * Turns the key file in the data folder into the node's TLS setup. One key pair is loaded or
 * created, and both server configurations, for the client port and for peers, are built from its
 * seed, so they share one identity.
 */
#include "daemon/core/node_identity.hpp"

#include "daemon/core/logging.hpp"
#include "util/identity/identity_file.hpp"

namespace wendro::daemon {

Result<std::shared_ptr<const NodeTlsIdentity>> load_node_identity(const std::filesystem::path& data_dir) {
  static const Log log("wendro_daemon::node_identity");
  auto path = data_dir / "identity.key";
  auto loaded = identity::load_or_create_identity(path, std::nullopt);
  if (!loaded) return std::unexpected(std::move(loaded.error()).context("failed to load the node identity " + path.string()));
  auto hex = identity::public_key_hex(loaded->pair);
  // A fresh key is logged as a warning, which the default filter lets through; it drops the info
  // line for a loaded key.
  if (loaded->source == identity::IdentitySource::generated)
    log.warn("generated a new node identity; back it up with config.toml", {kv("identity", hex), kv("path", path)});
  else
    log.info("node identity loaded", {kv("identity", hex), kv("fingerprint", identity::key_pair_fingerprint(loaded->pair))});
  return build_node_tls(loaded->pair);
}

Result<std::shared_ptr<const NodeTlsIdentity>> build_node_tls(const identity::IdentityKeyPair& pair) {
  auto key = tls::Ed25519Key::from_seed(pair.seed());
  if (!key) return std::unexpected(std::move(key.error()).context("failed to build the client port raw-key TLS config"));
  auto client = tls::server_tls_config(*key, false, {"http/1.1"});
  if (!client) return std::unexpected(std::move(client.error()).context("failed to build the client port raw-key TLS config"));
  auto peer = tls::server_tls_config(*key, true, {std::string(kPeerAlpn)});
  if (!peer) return std::unexpected(std::move(peer.error()).context("failed to build the peer TLS config"));
  // Reached only when both configurations were built: a caller gets a complete identity or an
  // error, never half of one.
  return std::make_shared<const NodeTlsIdentity>(
      NodeTlsIdentity{.pair = pair, .client_port = std::move(*client), .peer = std::move(*peer)});
}

}  // namespace wendro::daemon
