#pragma once
// The SSH vault key of the cluster: every node starts with a key of its own, and the key of the
// node with the lowest id wins. A node that takes a peer's key seals its vault again under it and
// hands every SSH record to the peers anew, so that each node can open every record it stores.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/config/daemon_config.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::cluster_bridge {

struct ClusterBridge;

// Both keys are secrets: never logged.
struct VaultKeyAdoption {
  std::string old_key;  // empty when this node held none
  std::string new_key;
};

// Takes the offered key into the configuration when it differs from the one held and its owner
// sorts before this node's key owner (the configured owner, else this node), by the id bytes.
// An empty offer or one without an owner is never taken.
std::optional<VaultKeyAdoption> adopt_vault_key(config::DaemonConfig& config, const std::string& offered,
                                                const std::optional<Uuid>& offered_owner, const Uuid& self);

// After a saved adoption: the stored secrets sealed under the new key, then every credential and
// connection handed to the peers again.
boost::asio::awaitable<void> reseal_vault_after_adoption(ClusterBridge& services, VaultKeyAdoption adoption);

}  // namespace wendro::daemon::cluster_bridge
