#pragma once
// Requests that administer the cluster: nodes and peer addresses, trust and membership, the
// cluster token, watch tokens, forming a cluster, shared settings, the member roster, updates
// from a release manifest and actions relayed to one node, signed node claims, output
// subscriptions and new terminals.
//
// Several kinds name a node by plain text rather than a UUID (`node_id` of remove_node and
// trust_peer_identity, every `target_node_id`, `node_ids`): the handler parses it and refuses
// text that names no node, so any text reads here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/cluster/membership.hpp"
#include "protocol/cluster/shared_settings.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "protocol/update/remote_update_settings.hpp"
#include "protocol/watch/watch_token.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::client_message {

struct RemoveNode {
  std::string node_id;
};
REC_DECLARE(RemoveNode)

struct RemovePeerAddress {
  std::string address;  // exactly as the roster holds it
};
REC_DECLARE(RemovePeerAddress)

struct TrustPeerIdentity {
  std::string node_id;
  std::string identity;  // the peer's new identity key, 64 hex characters
};
REC_DECLARE(TrustPeerIdentity)

struct AdmitMember {
  Uuid node_id;
  std::string identity;
};
REC_DECLARE(AdmitMember)

struct RevokeMember {
  std::string identity;
};
REC_DECLARE(RevokeMember)

struct RotateClusterToken {
  std::vector<Uuid> exclude;  // revoked rather than moved to the new token
};
REC_DECLARE(RotateClusterToken)

struct CreateWatchToken {
  std::string label;
  std::vector<WatchScope> scopes;  // order and repeats kept as given
  std::optional<Timestamp> expires_at;  // none: never expires
};
REC_DECLARE(CreateWatchToken)

struct RevokeWatchToken {
  std::string token_id;
};
REC_DECLARE(RevokeWatchToken)

struct InitCluster {
  std::string cluster_token;  // secret
  std::vector<PeerEntry> peer_nodes;
  std::vector<MemberRecord> members;
  std::optional<std::string> advertise_address;
  std::optional<std::uint16_t> peer_port;
  std::optional<std::string> display_name;
  bool restart = false;
};
REC_DECLARE(InitCluster)

struct SetRemoteUpdateSettings {
  RemoteUpdateSettings settings;
};
REC_DECLARE(SetRemoteUpdateSettings)

struct SetClusterPreferences {
  ClusterPreferences preferences;
};
REC_DECLARE(SetClusterPreferences)

struct PatchClusterPreferences {
  std::map<std::string, rec::AnyJson> set;
  std::vector<std::string> unset;
};
REC_DECLARE(PatchClusterPreferences)

struct SetClusterFeatureConfig {
  bool early_access = false;
  std::map<std::string, bool> overrides;  // flag id to forced state
};
REC_DECLARE(SetClusterFeatureConfig)

struct SaveMember {
  ClusterMember member;
};
REC_DECLARE(SaveMember)

struct RemoveMember {
  std::string account_id;
};
REC_DECLARE(RemoveMember)

struct DaemonSelfUpdateFromUrl {
  std::string manifest_url;
  std::optional<std::string> token;  // secret: bearer token of a private manifest
  bool refresh_artifacts = false;
};
REC_DECLARE(DaemonSelfUpdateFromUrl)

struct RelayDaemonSelfUpdateFromUrl {
  std::string target_node_id;
  std::string manifest_url;
  std::optional<std::string> token;  // secret
  bool refresh_artifacts = false;
};
REC_DECLARE(RelayDaemonSelfUpdateFromUrl)

struct ClusterSelfUpdateFromUrl {
  std::optional<std::string> manifest_url;  // none: the configured update source
  std::optional<std::string> token;         // secret; none: the configured token
  bool refresh_artifacts = false;
  std::optional<std::vector<std::string>> node_ids;  // none: every node; empty is not none
};
REC_DECLARE(ClusterSelfUpdateFromUrl)

struct RelayDaemonRestart {
  std::string target_node_id;
};
REC_DECLARE(RelayDaemonRestart)

struct RelayEnableTls {
  std::string target_node_id;
  std::optional<std::string> tailscale_name;  // none: the node's own name
};
REC_DECLARE(RelayEnableTls)

struct RelayTunnelEnable {
  bool enabled = false;
};
REC_DECLARE(RelayTunnelEnable)

struct SignNodeClaim {
  std::string account;  // "*" for a claim bound to no account
  std::optional<Uuid> node_id;  // none: the connected node
};
REC_DECLARE(SignNodeClaim)

struct SubscribeOutput {
  Uuid session_id;
  std::optional<std::uint64_t> from_seq;  // resume after this sequence number (0 included)
};
REC_DECLARE(SubscribeOutput)

struct UnsubscribeOutput {
  Uuid session_id;
};
REC_DECLARE(UnsubscribeOutput)

struct OpenTerminal {
  std::string working_dir;
  std::string command;
  std::optional<std::vector<std::string>> args;  // empty is not none
  std::optional<std::string> name;
};
REC_DECLARE(OpenTerminal)

}  // namespace wendro::client_message
