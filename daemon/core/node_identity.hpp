#pragma once
// The node's long-lived identity (identity.key in the data directory) and the two raw-key TLS
// server settings built from it once per start: the client port's and the peer port's.

#include <filesystem>
#include <memory>
#include <string>

#include "util/error.hpp"
#include "util/identity/node_identity.hpp"
#include "util/tls/config.hpp"

namespace wendro::daemon {

inline constexpr std::string_view kPeerAlpn = "wendro/peer/2";

struct NodeTlsIdentity {
  identity::IdentityKeyPair pair;
  // Presents the raw key, asks the client for none, offers "http/1.1".
  std::shared_ptr<const tls::ServerConfig> client_port;
  // Presents the raw key, requires the peer's own, offers only the peer protocol.
  std::shared_ptr<const tls::ServerConfig> peer;
  std::string peer_alpn{kPeerAlpn};

  std::string hex() const { return identity::public_key_hex(pair); }
};

// Loads identity.key, creating it on the first run (never over an existing file), and logs
// which of the two happened.
Result<std::shared_ptr<const NodeTlsIdentity>> load_node_identity(const std::filesystem::path& data_dir);

Result<std::shared_ptr<const NodeTlsIdentity>> build_node_tls(const identity::IdentityKeyPair& pair);

}  // namespace wendro::daemon
