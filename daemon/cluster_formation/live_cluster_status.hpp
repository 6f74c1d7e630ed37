#pragma once
// The running cluster's part of `cluster_status`: the peers as the links know them. A status
// is a read: it never changes the stored configuration. The roster is what the user (or a
// formation request) wrote; rewriting it from live links merged nodes that share a host and
// renamed entries, so the connected peers are folded into a scratch copy only, to tell which
// roster addresses no known node owns.

#include <optional>
#include <vector>

#include "daemon/cluster_formation/formation_services.hpp"
#include "daemon/config/daemon_config.hpp"
#include "protocol/cluster/cluster_info.hpp"

namespace wendro::daemon::cluster_formation {

// The peers that keep a vault this node is left out of, each with the first such vault's name.
std::vector<VaultBlockedPeer> vault_blocked_peers(const config::DaemonConfig& config, const ClusterInfo& info);

// None while the daemon runs alone.
std::optional<ClusterInfo> live_cluster_info(const FormationServices& services);

}  // namespace wendro::daemon::cluster_formation
