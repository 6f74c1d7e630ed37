#include "daemon/factory/engine/peer_snapshots.hpp"

#include "daemon/factory/engine/snapshots.hpp"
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
  if (!snapshot) {
    factory_log().warn("could not build the factory snapshot", {kv("error", snapshot.error().to_string())});
    return;
  }
  engine.send_snapshot(*snapshot, only_changed);
}

}  // namespace

void broadcast_factory_snapshot(const FactoryEngine& engine) {
  if (engine.sends_snapshots()) send_node_snapshot(engine, false);
  engine.board_changed().notify();
}

void send_changed_snapshot(const FactoryEngine& engine) {
  if (engine.sends_snapshots()) send_node_snapshot(engine, true);
}

bool accept_remote_snapshot(const FactoryEngine& engine, FactorySnapshot snapshot, const Uuid& sender) {
  const auto& self = engine.node_id();
  if (snapshot.node_id != sender || !self || *self == snapshot.node_id) {
    factory_log().debug("dropping a factory snapshot a node sent about another node",
                        {kv("peer", sender.to_string()), kv("node_id", snapshot.node_id.to_string())});
    return false;
  }
  engine.keep_remote_snapshot(std::move(snapshot));
  engine.board_changed().notify();
  return true;
}

bool accept_shared_snapshots(const FactoryEngine& engine, const Uuid& share_id, std::vector<FactorySnapshot> snapshots,
                             const Uuid& sender) {
  const auto& self = engine.node_id();
  const bool held = self && *self != sender && engine.store() && engine.share_home(share_id) == sender;
  if (!held) {
    shared_log().debug("dropping shared factory snapshots from a node that does not hold the share",
                        {kv("peer", sender.to_string()), kv("share_id", share_id.to_string())});
    return false;
  }
  engine.keep_shared_snapshots(share_id, std::move(snapshots));
  engine.board_changed().notify();
  return true;
}

}  // namespace wendro::factory
