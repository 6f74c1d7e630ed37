#pragma once
// This node's factory snapshot on its way to the peers, and the snapshots peers send: a node's
// own (kept only from the node it describes) and those of a factory share (kept from the share's
// link on this node, or from the node of this cluster that holds the link).

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "daemon/core/broadcast.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/board.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

// Share lists peers passed on before this node stored a project of the share that names the
// sender as the node holding the link. The project comes as a replicated record and the list as
// a broadcast, on separate paths, so the list may arrive first; the latest one per sender and
// share waits here until such a project is stored. At most `kLimit` wait: past it the oldest
// goes (each sender sends its lists again when it links up).
struct UnplacedShareLists {
  static constexpr std::size_t kLimit = 64;

  // Read and written only by the functions below.
  struct Waiting {
    std::vector<FactorySnapshot> snapshots;
    std::uint64_t order = 0;
  };
  // Held for the whole of a placement, so a waiting list never lands over a newer one.
  std::mutex mutex;
  std::map<std::pair<Uuid, Uuid>, Waiting> lists;  // by sender, then share
  std::uint64_t next_order = 0;
};

// Builds this node's snapshot and sends it to the peers, then wakes the board publisher. A
// failed build is logged and nothing is sent.
void broadcast_factory_snapshot(const FactoryEngine& engine);
// The same, sending only a snapshot that differs from the last one sent: the publisher's pass
// after every change, which a peer's snapshot also raises.
void send_changed_snapshot(const FactoryEngine& engine);

// Whether the snapshot was kept.
bool accept_remote_snapshot(const FactoryEngine& engine, FactorySnapshot snapshot, const Uuid& sender);

// The share's snapshots as its link brought them: a non-empty list replaces those kept, an empty
// one drops them. Only a list that differs from the one kept is announced on `share_updates`
// (the peers hear it) and wakes the board publisher; true then.
bool set_shared_snapshots(const FactoryEngine& engine, const Uuid& share_id, std::vector<FactorySnapshot> snapshots);
// Sends the lists this node's own links brought to the peers again, unchanged: those of every
// share, or of one (a share whose projects this node just stored, which a peer needs before it
// accepts the share's list). A list a peer passed on is that peer's to send.
void announce_shared_snapshots(const FactoryEngine& engine, const std::optional<Uuid>& share_id = std::nullopt);
// The same list passed on by a peer of this cluster: kept only when a stored project of that
// share names the sender as the node holding the share's link (nothing is announced). Whether
// it was kept. A list not kept for want of such a project waits in `unplaced` (when given); an
// empty one, or one kept, takes the place of the list that waited for that sender and share.
bool apply_peer_shared_snapshots(const FactoryEngine& engine, const Uuid& share_id, std::vector<FactorySnapshot> snapshots,
                                 const Uuid& sender, UnplacedShareLists* unplaced = nullptr);
// The waiting lists whose project is now stored are kept, as apply_peer_shared_snapshots keeps
// them: called after a replicated project is stored. The number kept.
std::size_t place_unplaced_shared_snapshots(const FactoryEngine& engine, UnplacedShareLists& unplaced);
// A peer that left the cluster (stopped, or its link to this node ended) no longer speaks for
// the shares whose lists it passed on: those lists go, and come back when it links again and
// sends them; so do those of its that wait in `unplaced`. Whether any kept list went.
bool drop_peer_shared_snapshots(const FactoryEngine& engine, const Uuid& peer, UnplacedShareLists* unplaced = nullptr);
// Every change of a share's snapshots from now on.
daemon::Broadcast<SharedSnapshotsUpdate>::Receiver subscribe_share_updates(const FactoryEngine& engine);

}  // namespace wendro::factory
