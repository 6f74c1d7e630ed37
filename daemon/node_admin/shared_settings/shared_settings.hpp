#pragma once
// The cluster-wide settings clients change on this node: the feature flag settings (early
// access and forced flags, in config.toml) and the shared preferences (named texts that clients
// share, in cluster_preferences.json). Each stored change gets a stamp past the previous one.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "daemon/config/cluster/preferences.hpp"
#include "daemon/node_admin/services.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::daemon::node_admin {

inline constexpr std::size_t kMaxPreferenceValueBytes = 524288;
inline constexpr std::size_t kMaxPreferencesBytes = 4194304;
inline constexpr std::size_t kMaxPreferenceNameBytes = 200;
inline constexpr std::string_view kPreferencePrefix = "wendro-";

// The preferences as the wire carries them, and back.
ClusterPreferences preferences_to_wire(const config::ClusterPreferences& prefs);
config::ClusterPreferences preferences_from_wire(const ClusterPreferences& prefs);

// No reply on success (the flag state tells the clients); `error` otherwise. The stored
// settings go to `stored_out` when given (for the peers).
std::vector<ServerMessage> save_cluster_features(const NodeAdminServices& services,
                                                 const client_message::SetClusterFeatureConfig& request,
                                                 std::int64_t now_ms, config::ClusterFeatureConfig* stored_out = nullptr);

// The held preferences with `set` and `unset` applied (not yet stored), or the rule it breaks.
Result<config::ClusterPreferences> patch_preference_values(const config::ClusterPreferences& held,
                                                           const std::map<std::string, rec::AnyJson>& set,
                                                           const std::vector<std::string>& unset);
// Under the write lock: `next` renamed from the former prefix, stamped, saved to `dir` and put
// in place of `held`; the stored copy, or the save's error with `held` unchanged.
Result<config::ClusterPreferences> store_cluster_preferences(config::ClusterPreferences& held,
                                                             config::ClusterPreferences next,
                                                             const std::filesystem::path& dir, std::int64_t now_ms);
// The common tail of both writers: the error, or the stored record published and answered.
std::vector<ServerMessage> finish_cluster_preferences_change(const NodeAdminServices& services,
                                                             Result<config::ClusterPreferences> stored);

// `cluster_preferences` with a copy of the held record.
std::vector<ServerMessage> serve_cluster_preferences(const NodeAdminServices& services);
std::vector<ServerMessage> set_cluster_preferences(const NodeAdminServices& services,
                                                   const client_message::SetClusterPreferences& request,
                                                   std::int64_t now_ms);
std::vector<ServerMessage> patch_cluster_preferences(const NodeAdminServices& services,
                                                     const client_message::PatchClusterPreferences& request,
                                                     std::int64_t now_ms);

}  // namespace wendro::daemon::node_admin
