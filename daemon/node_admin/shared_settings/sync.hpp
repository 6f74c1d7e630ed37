#pragma once
// The cluster-wide settings between nodes: the members policy, the cluster feature settings and
// the shared preferences. A node where a client changed one sends the stored copy to its peers;
// a node that receives a copy takes it in only when it is newer than its own (the newest stamp
// wins everywhere, and a copy that comes back to its sender changes nothing), and never passes
// it on.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/config/cluster/preferences.hpp"
#include "daemon/config/daemon_config.hpp"
#include "daemon/node_admin/services.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro {
struct ClusterPreferences;
}  // namespace wendro

namespace wendro::daemon::node_admin {

// The peer message a successful change's answer stands for: `members` becomes
// `sync_cluster_members`, `cluster_preferences` `sync_cluster_preferences`; none for any other
// answer (an error changed nothing).
std::optional<PeerMessage> peer_copy_of(const std::vector<ServerMessage>& replies);

// Sends the copy to every linked peer and waits until that is done; nothing without a cluster.
// Its outcome never changes the client's answer.
boost::asio::awaitable<void> tell_peers(const NodeAdminServices& services, std::optional<PeerMessage> copy);

// A peer's feature settings, on the locked configuration copy: stale (false) unless newer than
// the stored ones (0 without any); saved as the peer's change, put back when the save fails.
bool apply_synced_cluster_features(config::DaemonConfig& config, const config::ClusterFeatureConfig& incoming,
                                   const std::filesystem::path& config_path);

// A peer's preferences under the held record's write lock: the incoming keys of the former
// prefix renamed (the renamed entry wins), then stale unless the incoming stamp is 0 or newer.
// True when `held` was replaced.
bool take_synced_preferences(config::ClusterPreferences& held, config::ClusterPreferences incoming);

// A peer's `sync_cluster_preferences` (daemon/node_admin/shared_settings/preferences_sync.cpp): taken as above, then saved and
// published to the clients; a part of `receive_settings_sync`.
boost::asio::awaitable<void> receive_synced_preferences(const NodeAdminServices& services, const ClusterPreferences& wire);

// One `sync_cluster_members`, `sync_cluster_feature_config` or `sync_cluster_preferences` from
// a peer, applied as above; the clients and the feature flag state are told of what went in.
// Any other message is ignored.
boost::asio::awaitable<void> receive_settings_sync(const NodeAdminServices& services, PeerMessage message);

}  // namespace wendro::daemon::node_admin
