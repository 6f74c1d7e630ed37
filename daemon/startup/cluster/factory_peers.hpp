#pragma once
// The factory between the nodes of a cluster: this node's factory snapshot sent to every peer
// after each change and to a peer that links up, and the snapshots peers send (of their own
// factory, of a factory share) handed to this node's engine.

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <vector>

#include "cluster/node/cluster_node.hpp"
#include "cluster/node/node_events.hpp"
#include "daemon/cluster_bridge/broadcast_fanout.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/engine/peer_snapshots.hpp"

namespace wendro::daemon {

// What the bridge hands the factory: a peer's snapshots (a share's are checked against the
// stored projects on the blocking pool, in the order they came), a peer that linked up (this
// node's snapshot is built on the blocking pool and sent to every peer), and a peer that left
// (the share lists it passed on are dropped, after those it sent before). A share list that
// comes before the project it needs waits in `unplaced`, shared with factory_record_saver.
std::function<void(const cluster::NodeEvent& event)> factory_peer_news(std::shared_ptr<factory::FactoryEngine> engine,
                                                                        boost::asio::thread_pool& blocking,
                                                                        std::shared_ptr<factory::UnplacedShareLists> unplaced);

// The factory records this node stores go to the peers as replicated changes, applied on the
// node's own loop (`io`); held weakly, so the engine never keeps the node alive.
void send_factory_changes(factory::FactoryEngine& engine, std::weak_ptr<cluster::ClusterNode> node,
                          boost::asio::any_io_executor io);
// A peer's replicated factory record written to this node's factory tables (a stored newer
// version stays), and the board woken; a stored project of a share places the share lists that
// waited for it in `unplaced`.
std::function<Result<void>(const PeerMessage&)> factory_record_saver(std::shared_ptr<factory::FactoryEngine> engine,
                                                                  std::shared_ptr<factory::UnplacedShareLists> unplaced);
// This node's factory records as replicated changes, for the seeding of the cluster state
// (journal entries travel only as they are written).
Result<std::vector<PeerMessage>> factory_seed_changes(const factory::FactoryEngine& engine);

// Binds the engine's snapshot sink to a channel of its own and returns that channel as the
// source of peer_factory_snapshot messages.
cluster_bridge::FanoutSource factory_snapshot_source(factory::FactoryEngine& engine);
// Each change of a factory share's snapshots on this node, as peer_factory_shared_snapshots.
cluster_bridge::FanoutSource factory_shared_snapshots_source(const factory::FactoryEngine& engine);

}  // namespace wendro::daemon
