#pragma once
// This node's factory snapshot on its way to the peers, and the snapshots peers send: a node's
// own (kept only from the node it describes) and those of a factory share (kept only from the
// node that holds the share).

#include <vector>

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
// A non-empty list replaces the share's snapshots, an empty one drops them.
bool accept_shared_snapshots(const FactoryEngine& engine, const Uuid& share_id, std::vector<FactorySnapshot> snapshots,
                             const Uuid& sender);

}  // namespace wendro::factory
