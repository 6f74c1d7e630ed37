/*
 * Merges plugin records from peers into the local table by their update time, and wakes the
 * registry's reconcile only when a row was written.
 */
#include "daemon/plugins/peer_records.hpp"

#include "daemon/db/general/record_tables.hpp"
#include "daemon/plugins/registry.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::plugins {

Result<bool> store_peer_plugin(db::Database& db, const PluginRecord& record) {
  const json::Value incoming = rec::to_value(record);
  auto row = db::load_plugin(db, record.id);
  if (!row) return std::unexpected(row.error());
  if (*row) {
    // A stored row that no longer reads is replaced: the peer's copy is the only good one.
    if (auto stored = rec::read<PluginRecord>(**row)) {
      // Only a strictly newer stored row wins. With equal times, identical content is left alone
      // and differing content is overwritten by the incoming record.
      if (stored->updated_at > record.updated_at) return false;
      if (rec::to_value(*stored) == incoming) return false;
    }
  }
  if (auto saved = db::upsert_plugin(db, incoming); !saved) return std::unexpected(saved.error());
  return true;
}

void PeerPluginRecords::attach(std::weak_ptr<PluginRegistry> registry) {
  std::lock_guard lock(mutex_);
  registry_ = std::move(registry);
}

Result<void> PeerPluginRecords::take(const PluginRecord& record) {
  if (!db_) return fail("no database on this node");
  auto changed = store_peer_plugin(*db_, record);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return {};
  std::shared_ptr<PluginRegistry> registry;
  {
    // The lock covers only the weak_ptr promotion. The shared_ptr keeps the registry alive through
    // the wake-up, which runs unlocked; before attach, or once the registry is gone, the row is
    // stored and nothing is woken.
    std::lock_guard lock(mutex_);
    registry = registry_.lock();
  }
  if (registry) registry->wake_plugin_reconciler();
  return {};
}

}  // namespace wendro::daemon::plugins
