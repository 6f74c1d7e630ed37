#pragma once
// This node's factory snapshot on its way to the peers, and the snapshots peers send: a node's
// own (kept only from the node it describes) and those of a factory share (kept from the share's
// link on this node, or from the node of this cluster that holds the link).

#include <optional>
#include <vector>

#include "daemon/core/broadcast.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/board.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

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
// it was kept.
bool apply_peer_shared_snapshots(const FactoryEngine& engine, const Uuid& share_id, std::vector<FactorySnapshot> snapshots,
                                 const Uuid& sender);
// A peer that left the cluster (stopped, or its link to this node ended) no longer speaks for
// the shares whose lists it passed on: those lists go, and come back when it links again and
// sends them. Whether any went.
bool drop_peer_shared_snapshots(const FactoryEngine& engine, const Uuid& peer);
// Every change of a share's snapshots from now on.
daemon::Broadcast<SharedSnapshotsUpdate>::Receiver subscribe_share_updates(const FactoryEngine& engine);

}  // namespace wendro::factory
