#pragma once
// Payloads that carry a cluster-wide setting whole from the node where it changed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/azure_devops/azure_devops_account.hpp"
#include "protocol/cluster/membership.hpp"
#include "protocol/cluster/shared_settings.hpp"
#include "protocol/cluster/trust_zones.hpp"
#include "protocol/forge/forge_kind.hpp"
#include "protocol/github/account.hpp"
#include "protocol/gitlab/gitlab_account.hpp"
#include "protocol/notes/shared_vaults.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "protocol/update/remote_update_settings.hpp"
#include "util/uuid.hpp"

namespace wendro::peer_message {

struct SyncRemoteUpdateConfig {
  RemoteUpdateSettings settings;
};
REC_DECLARE(SyncRemoteUpdateConfig)

struct SyncClusterPreferences {
  ClusterPreferences preferences;
};
REC_DECLARE(SyncClusterPreferences)

struct SyncVaults {
  SharedVaults vaults;
};
REC_DECLARE(SyncVaults)

struct SyncOpenRouterConfig {
  SharedOpenRouterConfig config;
};
REC_DECLARE(SyncOpenRouterConfig)

struct SyncGithubConfig {
  SharedGithubConfig config;
};
REC_DECLARE(SyncGithubConfig)

struct SyncAzureDevopsConfig {
  SharedAzureDevopsConfig config;
};
REC_DECLARE(SyncAzureDevopsConfig)

struct SyncGitlabConfig {
  SharedGitlabConfig config;
};
REC_DECLARE(SyncGitlabConfig)

// One forge account's credential, carried unchanged in the form the forge layer keeps it.
struct SyncForgeSecret {
  ForgeKind kind{};
  Uuid account_id;
  std::int64_t updated_at = 0;
  rec::AnyJson secret;  // null is a value here, not a missing key
};
REC_DECLARE(SyncForgeSecret)

struct SyncClusterFeatureConfig {
  ClusterFeatureConfig config;
};
REC_DECLARE(SyncClusterFeatureConfig)

struct SyncMembership {
  std::vector<MemberRecord> records;
};
REC_DECLARE(SyncMembership)

struct SyncClusterMembers {
  ClusterMembersConfig config;
};
REC_DECLARE(SyncClusterMembers)

struct SyncTrustZones {
  TrustZonesConfig config;
};
REC_DECLARE(SyncTrustZones)

// The cluster part of the sender's configuration.
struct SyncClusterConfig {
  std::vector<std::string> peers;
  std::vector<std::string> advertise_addresses;
  std::vector<PeerEntry> peer_nodes;
  std::string ssh_secret_key;  // secret; empty when the sender holds none
  std::optional<Uuid> ssh_secret_key_owner;
  std::optional<bool> tunnel_enabled;
  std::optional<std::int64_t> tunnel_enabled_updated_at;
  std::vector<NodeRemoval> node_removals;
  std::vector<std::string> removed_addresses;
};
REC_DECLARE(SyncClusterConfig)

}  // namespace wendro::peer_message
