#pragma once
// Project-file watches across the cluster, wired once the cluster node exists: the bridge's
// watcher for a peer's subscriber (a project this node serves), and the project watches'
// subscription to a project another node serves.

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "cluster/node/cluster_node.hpp"
#include "daemon/project/handlers.hpp"
#include "daemon/startup/server_state.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

// Watches the folder of one of this node's projects for `peer`'s subscriber: each batch goes to
// the peer as `project_files_changed` until the stop is called or a send fails. An empty stop
// when the project is unknown here, belongs to another node or has no folder.
std::function<std::function<void()>(Uuid peer, Uuid subscriber_id, Uuid project_id)> peer_project_watcher(
    std::shared_ptr<ServerState> state, std::shared_ptr<cluster::ClusterNode> node, boost::asio::any_io_executor ex);

// Lets `services` watch projects of other nodes through `node` (held weakly).
void give_project_watches_the_cluster(project::ProjectServices& services, const std::shared_ptr<cluster::ClusterNode>& node);

}  // namespace wendro::daemon
