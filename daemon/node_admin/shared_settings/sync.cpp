/*
 * Takes in the settings that peers send and passes local changes on to them. An incoming message
 * is sorted by kind: the members policy and the feature settings are applied to a copy of the
 * configuration under its writer lock, while the preferences go to their own receiver. The copy is
 * installed only after its stamp proved newer and any save succeeded, so a stale or unsaved one
 * leaves the running configuration alone. For the other direction, a change's replies are searched
 * for a record to send, which then goes to the broadcast hook.
 */
#include "daemon/node_admin/shared_settings/sync.hpp"

#include <mutex>

#include "daemon/config/file/save.hpp"
#include "daemon/node_admin/shared_settings/members_policy.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/server_message/node/admin.hpp"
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
  if (!services.config) co_return false;
  // Captures by reference, which works because `edit` lives in this coroutine's frame until the
  // awaited run is over. The caller must keep `services` alive for as long.
  auto run = [&]() -> bool {
    // Covers the snapshot, the edit with its file save, and the replacement, so that two writers
    // holding this lock cannot start from the same snapshot and lose one change.
    std::lock_guard writer(services.config->writer_mutex());
    auto next = std::make_shared<config::DaemonConfig>(*services.config->snapshot());
    if (!edit(*next)) return false;
    services.config->replace(std::move(next));
    return true;
  };
  // Without a pool the edit, including its disk write, runs right here on the calling thread.
  if (!services.blocking) co_return run();
  co_return co_await run_blocking(*services.blocking, run);
}

asio::awaitable<void> receive_members(const NodeAdminServices& services, const ClusterMembersConfig& wire) {
  const auto incoming = members_from_wire(wire);
  // `incoming` is captured by reference and stays in this frame across the co_await below.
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
  // Runs after the new configuration is installed and the writer lock released, and only for
  // settings that went in.
  if (services.apply_cluster_features) services.apply_cluster_features(incoming);
  bridge_log().info("cluster bridge: applied synced cluster feature config", {log::kv("updated_at", incoming.updated_at)});
}

}  // namespace

// Error replies match neither kind, so a failed change yields nothing to send. A successful
// feature change has no reply either; its settings come out through `stored_out` of
// save_cluster_features. Only the kind of reply is looked at, and a plain listing has the same
// kind, so the caller must pass the replies of a change.
std::optional<PeerMessage> peer_copy_of(const std::vector<ServerMessage>& replies) {
  for (const auto& reply : replies) {
    if (const auto* members = reply.get<server_message::Members>())
      return PeerMessage::make(pm::SyncClusterMembers{members->config});
    if (const auto* prefs = reply.get<server_message::ClusterPreferences>())
      return PeerMessage::make(pm::SyncClusterPreferences{prefs->preferences});
  }
  return std::nullopt;
}

asio::awaitable<void> tell_peers(const NodeAdminServices& services, std::optional<PeerMessage> copy) {
  if (!copy || !services.broadcast_to_peers) co_return;
  PeerMessage message = std::move(*copy);
  co_await services.broadcast_to_peers(std::move(message));
}

bool apply_synced_cluster_features(config::DaemonConfig& config, const config::ClusterFeatureConfig& incoming,
                                   const std::filesystem::path& config_path) {
  // No stored settings count as stamp 0, so an incoming stamp of 0 is turned away even then;
  // apply_synced_members_policy would accept it.
  const std::int64_t local = config.cluster_features ? config.cluster_features->updated_at : 0;
  if (local >= incoming.updated_at) {
    bridge_log().debug("cluster bridge: ignoring stale cluster feature config sync",
                       {log::kv("incoming", incoming.updated_at), log::kv("local", local)});
    return false;
  }
  auto previous = std::move(config.cluster_features);
  config.cluster_features = incoming;
  if (config_path.empty()) return true;
  if (auto saved = config::save_config_with_origin(config_path, config, {"peer", "cluster feature sync"}); !saved) {
    // Puts the earlier settings back, so that a false result leaves `config` as it came.
    config.cluster_features = std::move(previous);
    bridge_log().warn("failed to persist synced cluster feature config", {log::kv("error", saved.error().to_string())});
    return false;
  }
  return true;
}

// Messages of any other kind fall through without effect.
asio::awaitable<void> receive_settings_sync(const NodeAdminServices& services, PeerMessage message) {
  if (const auto* members = message.get<pm::SyncClusterMembers>()) {
    const ClusterMembersConfig wire = members->config;
    co_await receive_members(services, wire);
  } else if (const auto* features = message.get<pm::SyncClusterFeatureConfig>()) {
    const ClusterFeatureConfig wire = features->config;
    co_await receive_features(services, wire);
  } else if (const auto* prefs = message.get<pm::SyncClusterPreferences>()) {
    const ClusterPreferences wire = prefs->preferences;
    co_await receive_synced_preferences(services, wire);
  }
}

}  // namespace wendro::daemon::node_admin
