/*
 * Carries cluster settings between nodes in both directions. Outgoing, peer_copy_of picks the
 * record out of a request's replies and tell_peers broadcasts it. Incoming, receive_settings_sync
 * sorts a peer's message by type and hands it to one of three receivers. Members and features are
 * edited on a copy of the daemon configuration under its writer lock, while preferences have a
 * mutex and a file of their own. Feature settings and preferences are compared by `updated_at`, so
 * an older copy arriving late does not undo a newer change.
 */
#include "daemon/node_admin/settings_sync.hpp"

#include <mutex>
#include <shared_mutex>

#include "daemon/config/config_save.hpp"
#include "daemon/node_admin/members_policy.hpp"
#include "daemon/node_admin/shared_settings.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/server_message/node_admin.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::node_admin {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

// What a peer's copy does here is the bridge's news, so it is logged under the bridge's name.
const log::Log& bridge_log() {
  static const log::Log l("wendro_daemon::cluster_bridge");
  return l;
}

config::ClusterMembersConfig members_from_wire(const ClusterMembersConfig& wire) {
  config::ClusterMembersConfig out{.members = {}, .updated_at = wire.updated_at};
  for (const auto& m : wire.members) out.members.push_back(member_from_wire(m));
  return out;
}

// Runs `edit` on a copy of the configuration under its writer lock (on the blocking pool when
// there is one); the copy is installed only when `edit` says it went in.
asio::awaitable<bool> edit_locked(const NodeAdminServices& services, std::function<bool(config::DaemonConfig&)> edit) {
  // Without a shared configuration there is nothing to edit, which counts as not applied.
  if (!services.config) co_return false;
  auto run = [&]() -> bool {
    // Held from reading the snapshot until the replacement, so two edits cannot start from the
    // same state and lose one another's change. The lock is taken inside the lambda so that it is
    // locked and released on the same thread, with no suspension in between.
    std::lock_guard writer(services.config->writer_mutex());
    auto next = std::make_shared<config::DaemonConfig>(*services.config->snapshot());
    // A refused edit throws away the copy, so whatever it changed there is never seen by readers.
    if (!edit(*next)) return false;
    services.config->replace(std::move(next));
    return true;
  };
  if (!services.blocking) co_return run();
  co_return co_await run_blocking(*services.blocking, run);
}

// Renames the former prefix; unlike a client's whole replacement, the renamed entry replaces
// one the record already carried under the current name.
void rename_incoming_keys(config::ClusterPreferences& prefs) {
  // Values that are not a JSON object have no keys to rename, so they become an empty object.
  if (!prefs.values.is_object()) {
    prefs.values = json::Value(json::Object{});
    return;
  }
  // Renamed entries are set aside until all others are collected, so they win wherever they stood
  // in the record. With "wendro-theme": 1 and "zaph-theme": 2, the result is a single
  // "wendro-theme": 2, placed last.
  json::Object kept;
  std::vector<json::Member> moved;
  for (auto& m : prefs.values.as_object()) {
    // The former prefix is five characters long, which is what substr(5) cuts off.
    if (m.key.starts_with("zaph-")) moved.push_back({"wendro-" + m.key.substr(5), std::move(m.value)});
    else kept.push_back(std::move(m));
  }
  for (auto& m : moved) {
    std::erase_if(kept, [&](const json::Member& k) { return k.key == m.key; });
    kept.push_back(std::move(m));
  }
  prefs.values = json::Value(std::move(kept));
}

asio::awaitable<void> receive_members(const NodeAdminServices& services, const ClusterMembersConfig& wire) {
  const auto incoming = members_from_wire(wire);
  std::function<bool(config::DaemonConfig&)> edit = [&](config::DaemonConfig& c) {
    return apply_synced_members_policy(c, incoming, services.config_path);
  };
  const bool applied = co_await edit_locked(services, std::move(edit));
  if (applied) bridge_log().info("cluster bridge: applied synced members policy", {log::kv("updated_at", incoming.updated_at)});
}

asio::awaitable<void> receive_features(const NodeAdminServices& services, const ClusterFeatureConfig& wire) {
  const config::ClusterFeatureConfig incoming{.early_access = wire.early_access, .overrides = wire.overrides,
                                              .updated_at = wire.updated_at};
  std::function<bool(config::DaemonConfig&)> edit = [&](config::DaemonConfig& c) {
    return apply_synced_cluster_features(c, incoming, services.config_path);
  };
  const bool applied = co_await edit_locked(services, std::move(edit));
  if (!applied) co_return;
  // Reached only after the new configuration is installed and the writer lock released, so the
  // flag state never runs ahead of the stored settings.
  if (services.apply_cluster_features) services.apply_cluster_features(incoming);
  bridge_log().info("cluster bridge: applied synced cluster feature config", {log::kv("updated_at", incoming.updated_at)});
}

asio::awaitable<void> receive_preferences(const NodeAdminServices& services, const ClusterPreferences& wire) {
  if (!services.preferences) co_return;
  config::ClusterPreferences incoming = preferences_from_wire(wire);
  rename_incoming_keys(incoming);
  {
    // This lock covers the comparison and the replacement together. It ends with the block, before
    // the co_await below, so it is held neither across a suspension nor during the file write.
    std::unique_lock write(services.preferences->mutex);
    // Read before the call, because a successful take overwrites the held stamp.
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
  // Connected clients are told even if the save failed, since the record in memory has already
  // changed.
  if (services.publish_preferences) services.publish_preferences(incoming);
}

}  // namespace

// The first reply holding a members or preferences record decides the copy; replies with neither
// give none. Feature settings are not looked for here, so their handler builds the message itself.
std::optional<PeerMessage> peer_copy_of(const std::vector<ServerMessage>& replies) {
  for (const auto& reply : replies) {
    if (const auto* members = reply.get<server_message::Members>())
      return PeerMessage::make(pm::SyncClusterMembers{members->config});
    if (const auto* prefs = reply.get<server_message::ClusterPreferences>())
      return PeerMessage::make(pm::SyncClusterPreferences{prefs->preferences});
  }
  return std::nullopt;
}

// Returns once the broadcast function has finished, which lets a handler answer its client after
// the peers were told.
asio::awaitable<void> tell_peers(const NodeAdminServices& services, std::optional<PeerMessage> copy) {
  if (!copy || !services.broadcast_to_peers) co_return;
  PeerMessage message = std::move(*copy);
  co_await services.broadcast_to_peers(std::move(message));
}

bool apply_synced_cluster_features(config::DaemonConfig& config, const config::ClusterFeatureConfig& incoming,
                                   const std::filesystem::path& config_path) {
  // A missing section counts as stamp 0, so an incoming record must have a stamp above 0 to be
  // taken. Equal stamps are stale too: 500 held refuses 500 and accepts 501.
  const std::int64_t local = config.cluster_features ? config.cluster_features->updated_at : 0;
  if (local >= incoming.updated_at) {
    bridge_log().debug("cluster bridge: ignoring stale cluster feature config sync",
                       {log::kv("incoming", incoming.updated_at), log::kv("local", local)});
    return false;
  }
  // Kept so that a failed save can put the old section back; the caller's configuration is then as
  // it was, and false tells edit_locked not to install it.
  auto previous = std::move(config.cluster_features);
  config.cluster_features = incoming;
  if (config_path.empty()) return true;
  if (auto saved = config::save_config_with_origin(config_path, config, {"peer", "cluster feature sync"}); !saved) {
    config.cluster_features = std::move(previous);
    bridge_log().warn("failed to persist synced cluster feature config", {log::kv("error", saved.error().to_string())});
    return false;
  }
  return true;
}

bool take_synced_preferences(config::ClusterPreferences& held, config::ClusterPreferences incoming) {
  // Stamp 0 skips the comparison and is always taken. Otherwise the incoming stamp must be
  // strictly newer: with 500 held, 500 is refused and 501 replaces the record.
  if (incoming.updated_at != 0 && incoming.updated_at <= held.updated_at) return false;
  held = std::move(incoming);
  return true;
}

// The message is taken by value, so it lives in this frame across the awaits. A message of another
// type is ignored.
asio::awaitable<void> receive_settings_sync(const NodeAdminServices& services, PeerMessage message) {
  if (const auto* members = message.get<pm::SyncClusterMembers>()) {
    const ClusterMembersConfig wire = members->config;
    co_await receive_members(services, wire);
  } else if (const auto* features = message.get<pm::SyncClusterFeatureConfig>()) {
    const ClusterFeatureConfig wire = features->config;
    co_await receive_features(services, wire);
  } else if (const auto* prefs = message.get<pm::SyncClusterPreferences>()) {
    const ClusterPreferences wire = prefs->preferences;
    co_await receive_preferences(services, wire);
  }
}

}  // namespace wendro::daemon::node_admin
