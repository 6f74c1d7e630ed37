/*
 * Moves factory snapshots between this node and its peers, with the engine holding what is kept.
 * Outgoing, a freshly built snapshot of this node goes to the engine's sink. Incoming, a peer's
 * snapshot of itself or a share's list goes into the engine's maps, and board_changed then wakes
 * the publisher. A list passed on by a peer is kept only while a stored project names that peer as
 * the share's gateway; otherwise it can wait in UnplacedShareLists until a later placing pass
 * finds such a project.
 */
#include "daemon/factory/engine/peer_snapshots.hpp"

#include <algorithm>

#include "daemon/factory/engine/snapshots.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/log.hpp"

namespace wendro::factory {

using log::kv;

namespace {

const log::Log& shared_log() {
  static const log::Log instance("wendro_daemon::factory::shared");
  return instance;
}

void send_node_snapshot(const FactoryEngine& engine, bool only_changed) {
  auto snapshot = build_factory_snapshot(engine);
  // A failed build is logged and sends nothing.
  if (!snapshot) {
    factory_log().warn("could not build the factory snapshot", {kv("error", snapshot.error().to_string())});
    return;
  }
  engine.send_snapshot(*snapshot, only_changed);
}

}  // namespace

void broadcast_factory_snapshot(const FactoryEngine& engine) {
  // Sent even when equal to the last one; the board is woken whether or not a sink is bound.
  if (engine.sends_snapshots()) send_node_snapshot(engine, false);
  engine.board_changed().notify();
}

void send_changed_snapshot(const FactoryEngine& engine) {
  if (engine.sends_snapshots()) send_node_snapshot(engine, true);
}

bool accept_remote_snapshot(const FactoryEngine& engine, FactorySnapshot snapshot, const Uuid& sender) {
  const auto& self = engine.node_id();
  // A node speaks only for itself: node A's snapshot naming B is dropped, as is one naming this
  // node, and a node without an id takes none.
  if (snapshot.node_id != sender || !self || *self == snapshot.node_id) {
    factory_log().debug("dropping a factory snapshot a node sent about another node",
                        {kv("peer", sender.to_string()), kv("node_id", snapshot.node_id.to_string())});
    return false;
  }
  engine.keep_remote_snapshot(std::move(snapshot));
  engine.board_changed().notify();
  return true;
}

bool set_shared_snapshots(const FactoryEngine& engine, const Uuid& share_id, std::vector<FactorySnapshot> snapshots) {
  // Copied first, because the list itself is moved into the engine on the next line.
  SharedSnapshotsUpdate update{share_id, snapshots};
  // An unchanged list stops here, so neither the subscribers nor the board hear of it.
  if (!engine.keep_shared_snapshots(share_id, std::move(snapshots))) return false;
  (void)engine.share_updates().send(std::move(update));
  engine.board_changed().notify();
  return true;
}

void announce_shared_snapshots(const FactoryEngine& engine, const std::optional<Uuid>& share_id) {
  // Own links only: a list that a peer passed on is not announced again from here.
  for (auto& kept : engine.shared_snapshot_lists(true))
    if (!share_id || kept.share_id == *share_id) (void)engine.share_updates().send(std::move(kept));
}

namespace {

// Both ids must match in the same project; naming the share alone is not enough.
bool holds_share(const std::vector<FactoryProject>& projects, const Uuid& share_id, const Uuid& sender) {
  return std::any_of(projects.begin(), projects.end(), [&](const FactoryProject& p) {
    return p.shared_from && p.shared_from->share_id == share_id && p.shared_from->gateway_node_id == sender;
  });
}

// Storing the sender with the list lets drop_peer_shared_snapshots find it later. Nothing goes to
// share_updates.
void keep_peer_list(const FactoryEngine& engine, const Uuid& share_id, std::vector<FactorySnapshot> snapshots, const Uuid& sender) {
  (void)engine.keep_shared_snapshots(share_id, std::move(snapshots), sender);
  engine.board_changed().notify();
}

}  // namespace

bool apply_peer_shared_snapshots(const FactoryEngine& engine, const Uuid& share_id, std::vector<FactorySnapshot> snapshots,
                                 const Uuid& sender, UnplacedShareLists* unplaced) {
  const auto& self = engine.node_id();
  if (!self || *self == sender) return false;
  std::unique_lock<std::mutex> lock;
  // Held from reading the projects until the list is parked, so a placing pass cannot run in
  // between and miss it.
  if (unplaced) lock = std::unique_lock(unplaced->mutex);
  auto projects = load_projects(engine);
  const bool held = projects && holds_share(*projects, share_id, sender);
  // The newer list replaces the waiting one whatever becomes of it, so an empty list also clears
  // it.
  if (unplaced) unplaced->lists.erase({sender, share_id});
  if (held) {
    keep_peer_list(engine, share_id, std::move(snapshots), sender);
    return true;
  }
  // A store that could not be read, or an empty list, leaves nothing to place later.
  if (!unplaced || !projects || snapshots.empty()) {
    shared_log().debug("dropping shared factory snapshots from a node that does not hold the share",
                       {kv("peer", sender.to_string()), kv("share_id", share_id.to_string())});
    return false;
  }
  auto& lists = unplaced->lists;
  // The pair's old entry is already gone, so the insert below adds one; at the limit, the lowest
  // order leaves first: of 4, 7 and 9, 4 goes.
  if (lists.size() >= UnplacedShareLists::kLimit) {
    auto oldest = std::min_element(lists.begin(), lists.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    shared_log().debug("dropping the oldest shared factory snapshots waiting for their project",
                       {kv("peer", oldest->first.first.to_string()), kv("share_id", oldest->first.second.to_string())});
    lists.erase(oldest);
  }
  shared_log().debug("holding shared factory snapshots until a project of the share names the node",
                     {kv("peer", sender.to_string()), kv("share_id", share_id.to_string())});
  lists[{sender, share_id}] = UnplacedShareLists::Waiting{std::move(snapshots), unplaced->next_order++};
  return false;
}

std::size_t place_unplaced_shared_snapshots(const FactoryEngine& engine, UnplacedShareLists& unplaced) {
  std::lock_guard lock(unplaced.mutex);
  if (unplaced.lists.empty()) return 0;
  auto projects = load_projects(engine);
  // With the store unreadable, every list stays waiting for a later pass.
  if (!projects) return 0;
  std::size_t placed = 0;
  for (auto it = unplaced.lists.begin(); it != unplaced.lists.end();) {
    const auto& [sender, share_id] = it->first;
    if (!holds_share(*projects, share_id, sender)) {
      ++it;
      continue;
    }
    // Must come before the erase: sender and share_id refer to the key inside the entry.
    keep_peer_list(engine, share_id, std::move(it->second.snapshots), sender);
    it = unplaced.lists.erase(it);
    ++placed;
  }
  return placed;
}

bool drop_peer_shared_snapshots(const FactoryEngine& engine, const Uuid& peer, UnplacedShareLists* unplaced) {
  if (unplaced) {
    // Waiting lists go first, so a placing pass cannot move one into the engine after the kept
    // lists were dropped.
    std::lock_guard lock(unplaced->mutex);
    std::erase_if(unplaced->lists, [&](const auto& waiting) { return waiting.first.first == peer; });
  }
  const auto dropped = engine.drop_shared_snapshots_from(peer);
  for (const auto& share : dropped)
    shared_log().debug("dropping the shared factory snapshots of a node that left",
                       {kv("peer", peer.to_string()), kv("share_id", share.to_string())});
  // Lists that were only waiting never reached the board, so they do not count as a change.
  if (dropped.empty()) return false;
  engine.board_changed().notify();
  return true;
}

daemon::Broadcast<SharedSnapshotsUpdate>::Receiver subscribe_share_updates(const FactoryEngine& engine) {
  return engine.share_updates().subscribe();
}

}  // namespace wendro::factory
