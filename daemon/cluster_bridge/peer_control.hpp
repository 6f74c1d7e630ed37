#pragma once
// Node control driven by a peer that may control this node (the control gate has decided that
// before the request arrives): answer the driver, then act. A failed answer never stops the
// restart that follows it.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_bridge/bridge.hpp"

namespace wendro::daemon::cluster_bridge {

// The pause between the answer handed to the link and the restart, so that it leaves first.
inline constexpr std::chrono::milliseconds kPeerRestartDelay{500};

// Answers `RestartNodeAck` {true, "restarting"}, waits kPeerRestartDelay on the node's clock,
// logs "cluster bridge: restarting daemon now (peer-driven)" and restarts the daemon.
boost::asio::awaitable<void> serve_peer_restart(std::shared_ptr<BridgeServices> services, Uuid driver);

}  // namespace wendro::daemon::cluster_bridge
