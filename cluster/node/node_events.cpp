/*
 * Gives the daemon-facing names of node events and sorts peer messages by whether the node merely
 * passes them on. A peer message kind goes through one switch, which yields the event to raise
 * plus a flag saying whether the sender goes with it, or nothing when the node has work of its own
 * to do for that kind. The name lookup is separate and rests on the declaration order of
 * NodeEventKind. Both are plain functions without state, so they may be called from any thread.
 */
#include "cluster/node/node_events.hpp"

#include <array>

namespace wendro::cluster {

// Uses the enum value as an index into the table, so `kind` must be one of the declared
// enumerators: there is no range check. The returned view points at a string literal and stays
// valid for the whole run.
std::string_view node_event_name(NodeEventKind kind) {
  // The names stand in the order of NodeEventKind, whose values count up from 0: NodeRenamed is 4
  // and finds the fifth name. An enumerator added in the middle of the enum needs its name at the
  // same place here.
  static constexpr std::array kNames{
      "Replicated", "PeerConnected", "PeerIdentityPinned", "PeerIdentityMismatch", "NodeRenamed",
      "PeerForgetNode", "PeerUpdateNodeCommands", "OwnNodeDefaultsChanged", "SyncClusterConfig",
      "SyncRemoteUpdateConfig", "SyncClusterPreferences", "SyncVaults", "SyncOpenRouterConfig", "SyncGithubConfig",
      "SyncAzureDevopsConfig", "SyncGitlabConfig", "SyncForgeSecret", "SyncClusterFeatureConfig",
      "SyncClusterMembers", "SyncTrustZones", "SelfUpdateFromUrl", "CommitStagedUpdate", "RestartNode", "EnableTls",
      "SetTunnelEnabled", "RotateClusterToken", "ForwardedRequest", "SubscribeOutput", "PeerSessionResized",
      "PeerSessionClaimed", "UnsubscribeOutput", "SessionResyncRequired", "SessionNotFound",
      "SubscribeProjectFiles", "UnsubscribeProjectFiles", "PeerDisconnected", "SessionOwnershipAnnounce",
      "PeerCommandsChanged", "PeerTaskUpserted", "PeerTaskRemoved", "PeerTaskRunUpdated", "PeerReportChanged",
      "PeerGithubSnapshot", "PeerAzureDevopsSnapshot", "PeerGitlabSnapshot", "PeerFactorySnapshot",
      "PeerFactorySharedSnapshots", "PeerAgentIdle", "AllPeersRefusedMembership", "MembershipChanged",
      "RemoteSubscribeOutput", "OwnCommandsChanged"};
  // Compares sizes only: OwnCommandsChanged is 51, so 52 names are required. Two swapped names
  // would still compile. The check relies on OwnCommandsChanged being the last enumerator; one
  // appended after it has to take its place here, or the table could end up a name short.
  static_assert(kNames.size() == static_cast<std::size_t>(NodeEventKind::OwnCommandsChanged) + 1);
  return kNames[static_cast<std::size_t>(kind)];
}

// A pure lookup that neither sees nor moves the message; raising the event is left to the caller.
// The flag is chosen per kind, so a bridge handler that needs to know who sent something depends
// on `true` here.
std::optional<HandedOver> handed_over_event(PeerMessageKind kind) {
  using K = PeerMessageKind;
  using E = NodeEventKind;
  switch (kind) {
    // Configuration syncs.
    case K::SyncClusterConfig: return HandedOver{E::SyncClusterConfig, true};
    case K::SyncRemoteUpdateConfig: return HandedOver{E::SyncRemoteUpdateConfig, false};
    case K::SyncClusterPreferences: return HandedOver{E::SyncClusterPreferences, false};
    case K::SyncVaults: return HandedOver{E::SyncVaults, true};
    case K::SyncOpenRouterConfig: return HandedOver{E::SyncOpenRouterConfig, false};
    case K::SyncGithubConfig: return HandedOver{E::SyncGithubConfig, true};
    case K::SyncAzureDevopsConfig: return HandedOver{E::SyncAzureDevopsConfig, true};
    case K::SyncGitlabConfig: return HandedOver{E::SyncGitlabConfig, true};
    case K::SyncForgeSecret: return HandedOver{E::SyncForgeSecret, true};
    case K::SyncClusterFeatureConfig: return HandedOver{E::SyncClusterFeatureConfig, false};
    case K::SyncClusterMembers: return HandedOver{E::SyncClusterMembers, false};
    case K::SyncTrustZones: return HandedOver{E::SyncTrustZones, true};
    // Control requests.
    case K::SelfUpdateFromUrl: return HandedOver{E::SelfUpdateFromUrl, true};
    case K::CommitStagedUpdate: return HandedOver{E::CommitStagedUpdate, true};
    // The sender matters for a restart because run_peer_command on that peer waits for an
    // acknowledgement; the same holds for the other kinds that ack_kind_of lists.
    case K::RestartNode: return HandedOver{E::RestartNode, true};
    case K::EnableTls: return HandedOver{E::EnableTls, true};
    case K::SetTunnelEnabled: return HandedOver{E::SetTunnelEnabled, true};
    case K::RotateClusterToken: return HandedOver{E::RotateClusterToken, true};
    // Sessions, streams and shared work.
    case K::ForwardedRequest: return HandedOver{E::ForwardedRequest, true};
    // The sender is the requester the output is meant for, so it has to travel with the event.
    case K::SubscribeOutput: return HandedOver{E::SubscribeOutput, true};
    case K::UnsubscribeOutput: return HandedOver{E::UnsubscribeOutput, false};
    case K::SessionResyncRequired: return HandedOver{E::SessionResyncRequired, false};
    case K::SessionNotFound: return HandedOver{E::SessionNotFound, true};
    case K::SubscribeProjectFiles: return HandedOver{E::SubscribeProjectFiles, true};
    case K::UnsubscribeProjectFiles: return HandedOver{E::UnsubscribeProjectFiles, false};
    case K::PeerSessionResized: return HandedOver{E::PeerSessionResized, false};
    case K::PeerSessionClaimed: return HandedOver{E::PeerSessionClaimed, false};
    case K::SessionOwnershipAnnounce: return HandedOver{E::SessionOwnershipAnnounce, true};
    case K::PeerTaskUpserted: return HandedOver{E::PeerTaskUpserted, false};
    case K::PeerTaskRemoved: return HandedOver{E::PeerTaskRemoved, false};
    case K::PeerTaskRunUpdated: return HandedOver{E::PeerTaskRunUpdated, false};
    case K::PeerReportChanged: return HandedOver{E::PeerReportChanged, false};
    case K::PeerGithubSnapshot: return HandedOver{E::PeerGithubSnapshot, true};
    case K::PeerAzureDevopsSnapshot: return HandedOver{E::PeerAzureDevopsSnapshot, true};
    case K::PeerGitlabSnapshot: return HandedOver{E::PeerGitlabSnapshot, true};
    case K::PeerFactorySnapshot: return HandedOver{E::PeerFactorySnapshot, true};
    case K::PeerFactorySharedSnapshots: return HandedOver{E::PeerFactorySharedSnapshots, true};
    case K::PeerAgentIdle: return HandedOver{E::PeerAgentIdle, false};
    // Node metadata requests handed over as they are.
    case K::PeerUpdateNodeCommands: return HandedOver{E::PeerUpdateNodeCommands, false};
    // Also the result for a newly added message kind until it gets a case above; the compiler will
    // not point out the gap, because a default label covers it. PeerForgetNode ends here too,
    // since handle_metadata changes the transport and the message before raising its event.
    default: return std::nullopt;
  }
}

}  // namespace wendro::cluster
