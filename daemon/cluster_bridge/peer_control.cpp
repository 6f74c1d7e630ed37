/*
 * Serves a restart asked for by a peer: the driver gets its acknowledgement over the cluster
 * transport, then the optional restart hook runs after a pause. The shared pointer keeps the
 * services alive across both suspensions.
 */
#include "daemon/cluster_bridge/peer_control.hpp"

#include "protocol/peer_message/node_control.hpp"

namespace wendro::daemon::cluster_bridge {

namespace pm = peer_message;

boost::asio::awaitable<void> serve_peer_restart(std::shared_ptr<BridgeServices> services, Uuid driver) {
  // Named, not a temporary inside the co_await: GCC 12 ends such temporaries too early.
  pm::RestartNodeAck ack{true, "restarting"};
  PeerMessage answer = PeerMessage::make(std::move(ack));
  auto sent = co_await services->node->transport().send_critical(driver, std::move(answer));
  if (!sent)
    bridge_log().warn("failed to send RestartNodeAck to driver",
                      {kv("driver", driver.to_string()), kv("error", sent.error().to_string())});
  // Waiting on the node's clock suspends this coroutine instead of blocking its thread.
  co_await services->node->clock().wait_for(kPeerRestartDelay);
  bridge_log().info("cluster bridge: restarting daemon now (peer-driven)");
  if (services->restart_daemon) services->restart_daemon();
}

}  // namespace wendro::daemon::cluster_bridge
