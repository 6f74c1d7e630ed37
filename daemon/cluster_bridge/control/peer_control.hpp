#pragma once
// Node control driven by a peer that may control this node (the control gate has decided that
// before the request arrives): answer the driver, then act. A failed answer never stops the
// restart that follows it.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_bridge/bridge.hpp"
#include "protocol/peer_message/node_control.hpp"

namespace wendro::daemon::cluster_bridge {

// The pause between the answer handed to the link and the restart, so that it leaves first.
inline constexpr std::chrono::milliseconds kPeerRestartDelay{500};

// Answers `RestartNodeAck` {true, "restarting"}, waits kPeerRestartDelay on the node's clock,
// logs "cluster bridge: restarting daemon now (peer-driven)" and restarts the daemon.
boost::asio::awaitable<void> serve_peer_restart(std::shared_ptr<ClusterBridge> services, Uuid driver);

// Provisions this node's certificate: `EnableTlsAck` {true, "certificate provisioned,
// restarting"} and the restart, or {false, the error} and nothing more.
boost::asio::awaitable<void> serve_peer_enable_tls(std::shared_ptr<ClusterBridge> services, Uuid driver,
                                                   peer_message::EnableTls request);

// Writes the tunnel switch and its stamp (whatever they were), saves, answers and restarts; a
// failed save answers {false, "failed to save config: ..."} and restarts nothing.
boost::asio::awaitable<void> serve_peer_tunnel_toggle(std::shared_ptr<ClusterBridge> services, Uuid driver,
                                                      peer_message::SetTunnelEnabled request);

// Updates this node from the manifest and answers with the outcome; never restarts by itself.
boost::asio::awaitable<void> serve_peer_self_update(std::shared_ptr<ClusterBridge> services, Uuid driver,
                                                    peer_message::SelfUpdateFromUrl request);

}  // namespace wendro::daemon::cluster_bridge
