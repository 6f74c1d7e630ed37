// A peer's copy of the shared preferences, taken in: the side of the settings sync that holds
// the preferences record (daemon/node_admin/shared_settings/sync.cpp takes the configuration's settings).
#include <mutex>
#include <shared_mutex>

#include "daemon/node_admin/shared_settings/sync.hpp"
#include "daemon/node_admin/shared_settings/shared_settings.hpp"
#include "protocol/cluster/shared_settings.hpp"
#include "util/json/value.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::node_admin {

namespace asio = boost::asio;

namespace {

// What a peer's copy does here is the bridge's news, so it is logged under the bridge's name.
const log::Log& bridge_log() {
  static const log::Log l("wendro_daemon::cluster_bridge");
  return l;
}

// Renames the former prefix; unlike a client's whole replacement, the renamed entry replaces
// one the record already carried under the current name.
void rename_incoming_keys(config::ClusterPreferences& prefs) {
  if (!prefs.values.is_object()) {
    prefs.values = json::Value(json::Object{});
    return;
  }
  json::Object kept;
  std::vector<json::Member> moved;
  for (auto& m : prefs.values.as_object()) {
    if (m.key.starts_with("zaph-")) moved.push_back({"wendro-" + m.key.substr(5), std::move(m.value)});
    else kept.push_back(std::move(m));
  }
  for (auto& m : moved) {
    std::erase_if(kept, [&](const json::Member& k) { return k.key == m.key; });
    kept.push_back(std::move(m));
  }
  prefs.values = json::Value(std::move(kept));
}

}  // namespace

bool take_synced_preferences(config::ClusterPreferences& held, config::ClusterPreferences incoming) {
  if (incoming.updated_at != 0 && incoming.updated_at <= held.updated_at) return false;
  held = std::move(incoming);
  return true;
}

asio::awaitable<void> receive_synced_preferences(const NodeAdminServices& services, const ClusterPreferences& wire) {
  if (!services.preferences) co_return;
  config::ClusterPreferences incoming = preferences_from_wire(wire);
  rename_incoming_keys(incoming);
  {
    std::unique_lock write(services.preferences->mutex);
    const std::int64_t local = services.preferences->preferences.updated_at;
    if (!take_synced_preferences(services.preferences->preferences, incoming)) {
      write.unlock();
      bridge_log().debug("cluster bridge: ignoring stale cluster preferences sync",
                         {log::kv("incoming", incoming.updated_at), log::kv("local", local)});
      co_return;
    }
  }
  bridge_log().info("cluster bridge: applied synced cluster preferences", {log::kv("updated_at", incoming.updated_at)});
  // The record stays in force when the file cannot be written: it is what the cluster holds.
  auto persist = [&] { return config::save_cluster_preferences(services.preferences_dir, incoming); };
  Result<void> saved;
  if (services.preferences_dir.empty()) {
    // Kept in memory only.
  } else if (services.blocking) {
    saved = co_await run_blocking(*services.blocking, persist);
  } else {
    saved = persist();
  }
  if (!saved) bridge_log().warn("failed to persist synced cluster preferences", {log::kv("error", saved.error().to_string())});
  if (services.publish_preferences) services.publish_preferences(incoming);
}

}  // namespace wendro::daemon::node_admin
