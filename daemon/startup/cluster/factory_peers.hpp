#pragma once
// The factory between the nodes of a cluster: this node's factory snapshot sent to every peer
// after each change and to a peer that links up, and the snapshots peers send (of their own
// factory, of a factory share) handed to this node's engine.

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/thread_pool.hpp>

#include "cluster/node/node_events.hpp"
#include "daemon/cluster_bridge/broadcast_fanout.hpp"
#include "daemon/factory/engine/engine.hpp"

namespace wendro::daemon {

// What the bridge hands the factory: a peer's snapshots, and a peer that linked up (this
// node's snapshot is built on the blocking pool and sent to every peer).
std::function<void(const cluster::NodeEvent& event)> factory_peer_news(std::shared_ptr<factory::FactoryEngine> engine,
                                                                        boost::asio::thread_pool& blocking);

// Binds the engine's snapshot sink to a channel of its own and returns that channel as the
// source of peer_factory_snapshot messages.
cluster_bridge::FanoutSource factory_snapshot_source(factory::FactoryEngine& engine);

}  // namespace wendro::daemon
