#pragma once
// The update requests' view of the cluster: the peers with their versions and platforms, a
// peer's self-update asked over the link (its acknowledgement awaited), the restart signal to a
// staged peer, the settings copied to every peer, and the idle check's activity reports.

#include <memory>

#include "cluster/node/cluster_node.hpp"
#include "daemon/node_update/self_update.hpp"

namespace wendro::daemon {

std::shared_ptr<node_update::PeerUpdates> cluster_peer_updates(std::shared_ptr<cluster::ClusterNode> node,
                                                               boost::asio::any_io_executor executor);

}  // namespace wendro::daemon
