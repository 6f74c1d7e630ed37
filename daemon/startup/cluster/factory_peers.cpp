/*
 * Carries factory state between this node and its peers along two paths. Snapshots go out through
 * the fan-out sources and come in through the node-event callback. Stored records go out as local
 * mutations on the node's replicator and come in through the saver, which writes them to the
 * tables and wakes the factory. A share list and the project it needs can arrive in either order,
 * so the event callback and the saver must be given the same `unplaced` object.
 */
#include "daemon/startup/cluster/factory_peers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "cluster/replication/replicator.hpp"
#include "daemon/db/factory/factory_board.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/startup/cluster/serial_jobs.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/rec/rec.hpp"

#include "daemon/core/broadcast.hpp"
#include "daemon/factory/engine/peer_snapshots.hpp"
#include "protocol/peer_message/changes.hpp"

namespace wendro::daemon {

namespace pm = peer_message;

std::function<void(const cluster::NodeEvent& event)> factory_peer_news(std::shared_ptr<factory::FactoryEngine> engine,
                                                                        boost::asio::thread_pool& blocking,
                                                                        std::shared_ptr<factory::UnplacedShareLists> unplaced) {
  // One queue: the lists of one share are applied in the order the peers sent them.
  auto shared_lists = std::make_shared<SerialJobs>(blocking);
  // The pool is captured as a plain pointer and must outlive this callback; the engine, the queue
  // and the waiting lists are shared.
  return [engine = std::move(engine), pool = &blocking, shared_lists, unplaced = std::move(unplaced)](const cluster::NodeEvent& event) {
    // The branches below use the peer as the sender, so an event that names none is ignored.
    if (!event.peer) return;
    // A peer's own factory snapshot is taken directly in the callback; only work that touches the
    // store is posted.
    if (const auto* snapshot = event.get<pm::PeerFactorySnapshot>()) {
      factory::accept_remote_snapshot(*engine, snapshot->snapshot, *event.peer);
    } else if (const auto* shared = event.get<pm::PeerFactorySharedSnapshots>()) {
      // The check reads the stored projects: store work, never on the bridge's loop.
      shared_lists->post([engine, unplaced, share = shared->share_id, lists = shared->snapshots, peer = *event.peer]() mutable {
        // The job owns copies of the share id, the lists and the peer, since the event may be gone
        // when it runs; `mutable` lets it move the lists out.
        factory::apply_peer_shared_snapshots(*engine, share, std::move(lists), peer, unplaced.get());
      });
    } else if (event.kind == cluster::NodeEventKind::PeerDisconnected) {
      // After the lists it sent before it left, in the same queue.
      shared_lists->post([engine, unplaced, peer = *event.peer] { factory::drop_peer_shared_snapshots(*engine, peer, unplaced.get()); });
    } else if (event.kind == cluster::NodeEventKind::PeerConnected) {
      // Reading the runs is store work: never on the bridge's loop.
      boost::asio::post(*pool, [engine] {
        // Posted straight to the pool and not to the share queue, so this may run beside a share
        // job. Neither call names the peer that linked.
        factory::broadcast_factory_snapshot(*engine);
        factory::announce_shared_snapshots(*engine);
      });
    }
  };
}

cluster_bridge::FanoutSource factory_snapshot_source(factory::FactoryEngine& engine) {
  auto channel = std::make_shared<Broadcast<FactorySnapshot>>("factory snapshots", 32);
  // The source is made before the sink is bound, so the engine cannot send through this channel
  // before its source exists.
  auto source = cluster_bridge::fanout_source<FactorySnapshot>(
      *channel, [](const FactorySnapshot& s) { return PeerMessage::make(pm::PeerFactorySnapshot{s}); });
  // The engine keeps the channel alive for as long as it sends.
  engine.bind_snapshot_sink([channel](const FactorySnapshot& snapshot) { channel->send(snapshot); });
  return source;
}

cluster_bridge::FanoutSource factory_shared_snapshots_source(const factory::FactoryEngine& engine) {
  // No sink is bound here: the engine already has a channel for share updates, and this only
  // subscribes to it, which is why a const engine is enough.
  return cluster_bridge::fanout_receiver<factory::SharedSnapshotsUpdate>(
      factory::subscribe_share_updates(engine), [](const factory::SharedSnapshotsUpdate& u) {
        return PeerMessage::make(pm::PeerFactorySharedSnapshots{u.share_id, u.snapshots});
      });
}

namespace {

// Wraps a stored record in the message for its type, so a FactoryCard becomes a
// FactoryCardUpserted. The last branch takes whatever type the others do not name: a type added to
// FactoryChange needs its own branch before it.
PeerMessage change_message(factory::FactoryChange change) {
  return std::visit(
      [](auto&& record) -> PeerMessage {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, FactoryProject>) return PeerMessage::make(pm::FactoryProjectUpserted{std::move(record)});
        else if constexpr (std::is_same_v<T, FactoryProjectBoard>) return PeerMessage::make(pm::FactoryBoardUpserted{std::move(record)});
        else if constexpr (std::is_same_v<T, FactoryCard>) return PeerMessage::make(pm::FactoryCardUpserted{std::move(record)});
        else if constexpr (std::is_same_v<T, FactoryCardEntry>) return PeerMessage::make(pm::FactoryCardEntryAdded{std::move(record)});
        else return PeerMessage::make(pm::FactoryDefaultsUpserted{std::move(record)});
      },
      std::move(change));
}

// The node is locked only when the coroutine runs and is then held until the mutation has been
// applied. If it is gone by then, the change is not sent.
boost::asio::awaitable<void> apply_factory_change(std::weak_ptr<cluster::ClusterNode> weak, PeerMessage change) {
  if (auto node = weak.lock()) co_await node->replicator().apply_local_mutation(std::move(change));
}

}  // namespace

void send_factory_changes(factory::FactoryEngine& engine, std::weak_ptr<cluster::ClusterNode> node,
                          boost::asio::any_io_executor io) {
  // The message is built on the engine's side, then a separate coroutine is started for each
  // change; the engine neither waits for it nor gets its result.
  engine.bind_change_sink([node = std::move(node), io](factory::FactoryChange change) {
    boost::asio::co_spawn(io, apply_factory_change(node, change_message(std::move(change))), boost::asio::detached);
  });
}

std::function<Result<void>(const PeerMessage&)> factory_record_saver(std::shared_ptr<factory::FactoryEngine> engine,
                                                                  std::shared_ptr<factory::UnplacedShareLists> unplaced) {
  // A change of a kind not listed here returns success without a write or a wake, so the caller
  // need not sort out the factory records first. The store is opened before that test, so its
  // error comes back for any kind.
  return [engine = std::move(engine), unplaced = std::move(unplaced)](const PeerMessage& change) -> Result<void> {
    auto db = engine->store();
    if (!db) return std::unexpected(std::move(db.error()));
    Result<void> saved;
    if (const auto* p = change.get<pm::FactoryProjectUpserted>()) saved = db::save_factory_project(**db, rec::to_value(p->project));
    else if (const auto* b = change.get<pm::FactoryBoardUpserted>()) saved = db::save_factory_board(**db, rec::to_value(b->board));
    else if (const auto* c = change.get<pm::FactoryCardUpserted>()) saved = db::save_factory_card(**db, rec::to_value(c->card));
    else if (const auto* e = change.get<pm::FactoryCardEntryAdded>()) {
      saved = db::append_factory_card_entry(**db, rec::to_value(e->entry));
      // Announced only after the append succeeded, so nobody hears of an entry that the store does
      // not have.
      if (saved) engine->announce_entry(e->entry);
    } else if (const auto* d = change.get<pm::FactoryDefaultsUpserted>()) saved = db::save_factory_defaults(**db, rec::to_value(d->defaults));
    else return {};
    // A failed write stops here: waiting share lists are not placed and the factory is not woken
    // for a record that was not stored.
    if (!saved) return saved;
    // A project of a share may be what a share list that came before it waits for.
    if (const auto* p = change.get<pm::FactoryProjectUpserted>(); p && p->project.shared_from && unplaced)
      factory::place_unplaced_shared_snapshots(*engine, *unplaced);
    engine->wake_factory();
    return {};
  };
}

Result<std::vector<PeerMessage>> factory_seed_changes(const factory::FactoryEngine& engine) {
  // All or nothing: the first load that fails returns its error and drops what was gathered. Two
  // projects, two boards, five cards and no defaults give nine messages, in that order.
  std::vector<PeerMessage> out;
  auto projects = factory::load_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  for (auto& p : *projects) out.push_back(PeerMessage::make(pm::FactoryProjectUpserted{std::move(p)}));
  auto boards = factory::load_boards(engine);
  if (!boards) return std::unexpected(std::move(boards.error()));
  for (auto& b : *boards) out.push_back(PeerMessage::make(pm::FactoryBoardUpserted{std::move(b)}));
  auto cards = factory::load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  for (auto& c : *cards) out.push_back(PeerMessage::make(pm::FactoryCardUpserted{std::move(c)}));
  auto defaults = factory::load_defaults(engine);
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  // Two levels: the outer result says whether the load worked, the inner optional whether defaults
  // are stored at all. Having none is no error.
  if (*defaults) out.push_back(PeerMessage::make(pm::FactoryDefaultsUpserted{std::move(**defaults)}));
  return out;
}

}  // namespace wendro::daemon
