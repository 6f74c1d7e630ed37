#pragma once
// What the cluster node hands to the daemon: one NodeEvent per thing the daemon must act on,
// on one bounded channel whose only receiver is the cluster bridge. The node never changes
// the daemon's configuration, database or sessions itself.
//
// An event raised for a peer message carries that message, moved (its secrets included, never
// logged on the way); `peer` is the sender where the event carries one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/cluster/membership.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "cluster/node/bounded_channel.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

enum class NodeEventKind {
  Replicated,
  PeerConnected,
  PeerIdentityPinned,
  PeerIdentityMismatch,
  NodeRenamed,
  PeerForgetNode,
  PeerUpdateNodeCommands,
  OwnNodeDefaultsChanged,
  SyncClusterConfig,
  SyncRemoteUpdateConfig,
  SyncClusterPreferences,
  SyncVaults,
  SyncOpenRouterConfig,
  SyncGithubConfig,
  SyncAzureDevopsConfig,
  SyncGitlabConfig,
  SyncForgeSecret,
  SyncClusterFeatureConfig,
  SyncClusterMembers,
  SyncTrustZones,
  SelfUpdateFromUrl,
  CommitStagedUpdate,
  RestartNode,
  EnableTls,
  SetTunnelEnabled,
  RotateClusterToken,
  ForwardedRequest,
  SubscribeOutput,
  PeerSessionResized,
  PeerSessionClaimed,
  UnsubscribeOutput,
  SessionResyncRequired,
  SessionNotFound,
  SubscribeProjectFiles,
  UnsubscribeProjectFiles,
  PeerDisconnected,
  SessionOwnershipAnnounce,
  PeerCommandsChanged,
  PeerTaskUpserted,
  PeerTaskRemoved,
  PeerTaskRunUpdated,
  PeerReportChanged,
  PeerGithubSnapshot,
  PeerAzureDevopsSnapshot,
  PeerGitlabSnapshot,
  PeerFactorySnapshot,
  PeerFactorySharedSnapshots,
  PeerAgentIdle,
  AllPeersRefusedMembership,
  MembershipChanged,
  // A subscription to a session this node owns, opened on this node: the bridge serves it
  // with this node as the requester (`message` is the subscribe_output, `peer` this node).
  RemoteSubscribeOutput,
  // This node's command list was set here (`message` is the announcement the peers get).
  OwnCommandsChanged,
};

std::string_view node_event_name(NodeEventKind kind);

struct NodeEvent {
  NodeEventKind kind{};
  std::optional<Uuid> peer;
  std::optional<PeerMessage> message;
  // PeerIdentityPinned: `identity` and `pinned_at` (ms since the Unix epoch);
  // PeerIdentityMismatch: `expected` and `presented`. 64 lowercase hex characters each.
  std::string identity;
  std::int64_t pinned_at = 0;
  std::string expected;
  std::string presented;
  // SessionOwnershipAnnounce: the sessions this node recorded under the sender when the
  // announcement arrived (state keys, in order). The announcement speaks for those only: a
  // record that arrived after it, while the event waited for its turn, is not judged by it.
  std::optional<std::vector<std::string>> sessions_at_receipt;

  // The payload of the carried message when it is a P.
  template <class P>
  const P* get() const {
    return message ? message->get<P>() : nullptr;
  }
};

// The event a message of `kind` becomes when the node only hands it over, and whether that
// event carries the sender; none for kinds the node handles itself.
struct HandedOver {
  NodeEventKind event;
  bool carries_peer = false;
};
std::optional<HandedOver> handed_over_event(PeerMessageKind kind);

// The node event channel: bounded (256 slots); a raiser waits for room. Once the bridge is
// gone (its receiver closed), sends fail at once and the event is dropped.
inline constexpr std::size_t kNodeEventCapacity = 256;
using NodeEventChannel = BoundedChannel<NodeEvent>;

}  // namespace wendro::cluster
