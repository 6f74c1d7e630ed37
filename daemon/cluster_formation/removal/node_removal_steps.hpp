#pragma once
// The plain steps of removing a peer (`remove_node`), compiled apart from its coroutine: the
// roster change, the change-history records and the keys to revoke. Each runs at the point of
// the removal where `remove_node` calls it.

#include <optional>
#include <string>
#include <vector>

#include "daemon/cluster_formation/formation_services.hpp"
#include "daemon/config/sections/cluster.hpp"
#include "protocol/project/project.hpp"
#include "util/crypto/bytes.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {
class ClusterNode;
}

namespace wendro::daemon::cluster_formation {

// The removed peer as the roster knew it: its entry (if listed), every address it had, and the
// label the records and messages name it by.
struct RemovedPeer {
  std::optional<config::PeerEntry> entry;
  std::vector<std::string> addresses;
  std::string label;
};

// The peer's entry and addresses taken out of the roster, a removal mark set, the config saved
// (a failed save is logged, not fatal).
RemovedPeer forget_peer_in_roster(const FormationServices& services, cluster::ClusterNode& node, const Uuid& id);

// A project the removed peer owned, recorded as deleted with it.
void record_dropped_project(const FormationServices& services, const Uuid& project_id, const Project& project,
                            const std::string& label);

// The removal of the peer itself, with the projects dropped along.
void record_removed_peer(const FormationServices& services, const Uuid& id, const RemovedPeer& peer,
                         const std::vector<Uuid>& dropped_projects);

// Every key the peer was known by (its roster identity, its pinned key, a conflicting key), each
// once; the transport's link to it forgotten.
std::vector<crypto::Key32> forget_peer_link(cluster::ClusterNode& node, const Uuid& id, const RemovedPeer& peer);

}  // namespace wendro::daemon::cluster_formation
