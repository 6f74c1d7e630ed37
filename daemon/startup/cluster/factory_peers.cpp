#include "daemon/startup/cluster/factory_peers.hpp"

#include <boost/asio/post.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/factory/engine/peer_snapshots.hpp"
#include "protocol/peer_message/changes.hpp"

namespace wendro::daemon {

namespace pm = peer_message;

std::function<void(const cluster::NodeEvent& event)> factory_peer_news(std::shared_ptr<factory::FactoryEngine> engine,
                                                                        boost::asio::thread_pool& blocking) {
  return [engine = std::move(engine), pool = &blocking](const cluster::NodeEvent& event) {
    if (!event.peer) return;
    if (const auto* snapshot = event.get<pm::PeerFactorySnapshot>()) {
      factory::accept_remote_snapshot(*engine, snapshot->snapshot, *event.peer);
    } else if (const auto* shared = event.get<pm::PeerFactorySharedSnapshots>()) {
      factory::accept_shared_snapshots(*engine, shared->share_id, shared->snapshots, *event.peer);
    } else if (event.kind == cluster::NodeEventKind::PeerConnected) {
      // Reading the runs is store work: never on the bridge's loop.
      boost::asio::post(*pool, [engine] { factory::broadcast_factory_snapshot(*engine); });
    }
  };
}

cluster_bridge::FanoutSource factory_snapshot_source(factory::FactoryEngine& engine) {
  auto channel = std::make_shared<Broadcast<FactorySnapshot>>("factory snapshots", 32);
  auto source = cluster_bridge::fanout_source<FactorySnapshot>(
      *channel, [](const FactorySnapshot& s) { return PeerMessage::make(pm::PeerFactorySnapshot{s}); });
  // The engine keeps the channel alive for as long as it sends.
  engine.bind_snapshot_sink([channel](const FactorySnapshot& snapshot) { channel->send(snapshot); });
  return source;
}

}  // namespace wendro::daemon
