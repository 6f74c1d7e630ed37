#pragma once
// The join-time sequence a peer gets when its link comes up.

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_bridge/bridge.hpp"
#include "protocol/peer_message/config_sync.hpp"

namespace wendro::daemon::cluster_bridge {

boost::asio::awaitable<void> on_peer_connected(ClusterBridge& services, Uuid peer);

// One message to the new peer as a critical send; a failure is a WARN and nothing more.
boost::asio::awaitable<void> send_join_sync(cluster::ClusterNode& node, Uuid peer, PeerMessage message);

// This node's cluster configuration as it sends it: its own peer address added to `peers`, and
// this node named as the SSH vault key's owner when none is configured.
peer_message::SyncClusterConfig build_cluster_config_sync(const config::DaemonConfig& config, const Uuid& self);

}  // namespace wendro::daemon::cluster_bridge
