#pragma once
// The cluster configuration a peer sends when it links: its roster merged into this node's,
// the cluster tunnel switch taken when newer (a flip restarts the daemon to apply it), the SSH
// vault key of the lower node id, then the node layer told what to dial, drop and pin. A peer
// that may not control this node changes only the vault key.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_bridge/bridge.hpp"
#include "protocol/peer_message/config_sync.hpp"

namespace wendro::daemon::cluster_bridge {

// The pause before the restart that applies a synced tunnel switch.
inline constexpr std::chrono::milliseconds kTunnelSyncRestartDelay{800};

boost::asio::awaitable<void> handle_config_sync(ClusterBridge& services, Uuid sender, peer_message::SyncClusterConfig sync);
// Waits out the pause on the node's clock, then restarts the daemon (none given: nothing).
boost::asio::awaitable<void> restart_after_tunnel_sync(std::shared_ptr<cluster::ClusterNode> node,
                                                       std::function<void()> restart_daemon);

// A controlling peer's update settings (the control gate let only such a peer through): they
// replace the `update` section, the last one received winning, and are saved.
boost::asio::awaitable<void> handle_remote_update_sync(ClusterBridge& services, RemoteUpdateSettings settings);

}  // namespace wendro::daemon::cluster_bridge
