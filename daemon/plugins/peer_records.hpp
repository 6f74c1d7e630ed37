#pragma once
// Plugin records saved or removed on other nodes, taken into this node's `plugins` table: the
// reconcile reads only that table, so a record a peer approved is installed (or removed) here
// only once its row is stored. The cluster bridge hands the records over; it starts before the
// registry does, so the registry joins later and is woken for every row that changed.

#include <memory>
#include <mutex>

#include "daemon/db/engine/database.hpp"
#include "protocol/plugin/plugin_record.hpp"
#include "util/error.hpp"

namespace wendro::daemon::plugins {

class PluginRegistry;

// Stores a peer's record unless the stored row is newer, or is the same record; true when the
// row changed. Blocking.
Result<bool> store_peer_plugin(db::Database& db, const PluginRecord& record);

class PeerPluginRecords {
 public:
  explicit PeerPluginRecords(db::DatabaseHandle db) : db_(std::move(db)) {}

  // The registry whose reconcile is woken from now on; rows stored before are read by its
  // first pass.
  void attach(std::weak_ptr<PluginRegistry> registry);
  // Stores the record and wakes the reconcile when the row changed. Blocking.
  Result<void> take(const PluginRecord& record);

 private:
  db::DatabaseHandle db_;
  std::mutex mutex_;
  std::weak_ptr<PluginRegistry> registry_;
};

}  // namespace wendro::daemon::plugins
