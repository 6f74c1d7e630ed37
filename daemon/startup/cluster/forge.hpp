#pragma once
// The forge services joined to the cluster: their account lists and credentials travel on
// the peer links, the bridge applies what peers send, and a peer that links is caught up
// with the credentials it may hold.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace wendro::cluster {
class ClusterNode;
}
namespace wendro::daemon::cluster_bridge {
struct ClusterBridge;
}

namespace wendro::daemon {

struct ServerState;

// Gives the forge services the node's peer links and the bridge its forge hooks.
void join_forges_to_cluster(const ServerState& state, const std::shared_ptr<cluster::ClusterNode>& node,
                            cluster_bridge::ClusterBridge& bridge);
// One secret relay per forge kind (after join_forges_to_cluster), ended when the node stops.
void start_forge_relays(const ServerState& state, const std::shared_ptr<cluster::ClusterNode>& node,
                        boost::asio::any_io_executor executor);

}  // namespace wendro::daemon
