#pragma once
// The running cluster's part of `cluster_status`: the peers as the links know them, and the
// connected ones recorded in the roster so that what was learnt survives a restart (saved in
// the background; the answer does not wait for it).

#include <optional>

#include "daemon/cluster_formation/formation_services.hpp"
#include "protocol/cluster/cluster_info.hpp"

namespace wendro::daemon::cluster_formation {

// None while the daemon runs alone.
std::optional<ClusterInfo> live_cluster_info(const FormationServices& services);

// Saves the installed configuration as the daemon's own change, on the blocking pool; a
// failure is logged "failed to persist peer identities".
void persist_peer_identities(const FormationServices& services);

}  // namespace wendro::daemon::cluster_formation
