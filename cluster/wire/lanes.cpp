// The lane and delivery policy of every peer message kind: one row per kind, in the kind
// table's order, so that a look-up is an index. The static_assert below refuses a table that
// misses a kind or lists one out of place.

#include "cluster/wire/lanes.hpp"

#include "protocol/peer_message/streams.hpp"

namespace wendro::cluster {

namespace {

using K = PeerMessageKind;
using P = DeliveryPolicy;
using L = PeerLane;

// The forwarded kinds move to Transfer when their payload text is larger than
// kForwardedInteractiveMax.
constexpr bool kBySize = true;

// One kind's fixed delivery properties. The table fills the fields by position, so reordering them
// means rewriting the rows.
struct LaneRow {
  PeerMessageKind kind;
  DeliveryPolicy policy;
  PeerLane lane;
  // Set only for the forwarded request and response; for them `lane` is the lane of a small
  // payload.
  bool by_size = false;
};

// Policy and lane work together through `send_wait_limit`. StateDigest and AgentContent are
// Critical but travel on Bulk, so a full lane gives them 120 seconds before the policy applies,
// while a Critical kind on another lane gets none. PeerSendPtyInput is such a case: a full
// Interactive lane costs the link at once. No row names Transfer, which is reached only through
// `by_size`. A new kind needs its row at the same position as its entry in kinds.def.
constexpr LaneRow kLaneTable[] = {
    {K::PeerHello,                  P::Critical,  L::Replication},
    {K::PeerHelloAck,               P::Critical,  L::Replication},
    {K::StateSummary,               P::Critical,  L::Replication},
    {K::StateDigest,                P::Critical,  L::Bulk},
    {K::StateSyncMark,              P::Critical,  L::Replication},
    {K::StateSyncAck,               P::Awaitable, L::Interactive},
    {K::SessionUpserted,            P::Critical,  L::Replication},
    {K::SessionRemoved,             P::Critical,  L::Replication},
    {K::ProjectUpserted,            P::Critical,  L::Replication},
    {K::ProjectDeleted,             P::Critical,  L::Replication},
    {K::SshConnectionUpserted,      P::Critical,  L::Replication},
    {K::SshConnectionRemoved,       P::Critical,  L::Replication},
    {K::SshCredentialUpserted,      P::Critical,  L::Replication},
    {K::SshCredentialRemoved,       P::Critical,  L::Replication},
    {K::AgentDocUpserted,           P::Critical,  L::Replication},
    {K::AgentDocRemoved,            P::Critical,  L::Replication},
    {K::AgentAssetUpserted,         P::Critical,  L::Replication},
    {K::AgentVarsUpdated,           P::Critical,  L::Replication},
    {K::KnowledgeUpserted,          P::Critical,  L::Replication},
    {K::PluginUpserted,             P::Critical,  L::Replication},
    {K::TimeProjectUpserted,        P::Critical,  L::Replication},
    {K::AgentWorkspaceUpserted,     P::Critical,  L::Replication},
    {K::TimeEntryUpserted,          P::Critical,  L::Replication},
    {K::TimeSyncUpserted,           P::Critical,  L::Replication},
    {K::TimeConnectorUpserted,      P::Critical,  L::Replication},
    {K::FactoryProjectUpserted,     P::Critical,  L::Replication},
    {K::FactoryBoardUpserted,       P::Critical,  L::Replication},
    {K::FactoryCardUpserted,        P::Critical,  L::Replication},
    {K::FactoryCardEntryAdded,      P::Critical,  L::Replication},
    {K::LocalTeamUpserted,          P::Critical,  L::Replication},
    {K::FactoryDefaultsUpserted,    P::Critical,  L::Replication},
    {K::CompanyMessageAdded,        P::Critical,  L::Replication},
    {K::CompanyMemoryUpserted,      P::Critical,  L::Replication},
    {K::ReadMarksSet,               P::Critical,  L::Replication},
    {K::AgentUpserted,              P::Critical,  L::Replication},
    {K::AgentLineAppended,          P::Critical,  L::Replication},
    {K::AgentLinesAppended,         P::Critical,  L::Replication},
    {K::AgentWorkspaceUpdated,      P::Critical,  L::Replication},
    {K::AgentRead,                  P::Critical,  L::Replication},
    {K::AgentRemoved,               P::Critical,  L::Replication},
    {K::AgentContentRequest,        P::Critical,  L::Replication},
    {K::AgentContent,               P::Critical,  L::Bulk},
    {K::PeerRenameNode,             P::Awaitable, L::Interactive},
    {K::PeerDisplayNameUpdate,      P::Lossy,     L::Replication},
    {K::PeerForgetNode,             P::Awaitable, L::Interactive},
    {K::SyncRemoteUpdateConfig,     P::Awaitable, L::Interactive},
    {K::SyncClusterPreferences,     P::Awaitable, L::Interactive},
    {K::SyncVaults,                 P::Awaitable, L::Interactive},
    {K::SyncOpenRouterConfig,       P::Awaitable, L::Interactive},
    {K::SyncGithubConfig,           P::Awaitable, L::Interactive},
    {K::SyncAzureDevopsConfig,      P::Awaitable, L::Interactive},
    {K::SyncGitlabConfig,           P::Awaitable, L::Interactive},
    {K::SyncForgeSecret,            P::Awaitable, L::Interactive},
    {K::SyncClusterFeatureConfig,   P::Awaitable, L::Interactive},
    {K::SyncMembership,             P::Awaitable, L::Interactive},
    {K::SyncClusterMembers,         P::Awaitable, L::Interactive},
    {K::SyncTrustZones,             P::Awaitable, L::Interactive},
    {K::SyncClusterConfig,          P::Awaitable, L::Interactive},
    {K::TeamUpserted,               P::Critical,  L::Replication},
    {K::TeamRemoved,                P::Critical,  L::Replication},
    {K::PeerTaskUpserted,           P::Lossy,     L::Replication},
    {K::PeerTaskRemoved,            P::Lossy,     L::Replication},
    {K::PeerTaskRunUpdated,         P::Lossy,     L::Replication},
    {K::PeerReportChanged,          P::Lossy,     L::Replication},
    {K::PeerGithubSnapshot,         P::Lossy,     L::Replication},
    {K::PeerAzureDevopsSnapshot,    P::Lossy,     L::Replication},
    {K::PeerGitlabSnapshot,         P::Lossy,     L::Replication},
    {K::PeerFactorySnapshot,        P::Lossy,     L::Replication},
    {K::PeerFactorySharedSnapshots, P::Lossy,     L::Replication},
    {K::PeerAgentIdle,              P::Lossy,     L::Replication},
    {K::ForwardedRequest,           P::Awaitable, L::Interactive, kBySize},
    {K::ForwardedResponse,          P::Awaitable, L::Interactive, kBySize},
    {K::SubscribeOutput,            P::Awaitable, L::Interactive},
    {K::UnsubscribeOutput,          P::Awaitable, L::Interactive},
    {K::SessionOutput,              P::Lossy,     L::Output},
    {K::SessionResyncRequired,      P::Awaitable, L::Interactive},
    {K::SessionNotFound,            P::Awaitable, L::Interactive},
    {K::SubscribeProjectFiles,      P::Awaitable, L::Interactive},
    {K::UnsubscribeProjectFiles,    P::Awaitable, L::Interactive},
    {K::ProjectFilesChanged,        P::Lossy,     L::Replication},
    {K::PeerSendPtyInput,           P::Critical,  L::Interactive},
    {K::PeerSessionResized,         P::Lossy,     L::Interactive},
    {K::PeerSessionClaimed,         P::Awaitable, L::Interactive},
    {K::PeerUpdateNodeCommands,     P::Awaitable, L::Interactive},
    {K::PeerNodeCommandsAnnounce,   P::Lossy,     L::Replication},
    {K::PeerUpdateNodeDefaults,     P::Awaitable, L::Interactive},
    {K::PeerNodeDefaultsAnnounce,   P::Critical,  L::Replication},
    {K::PeerMetricsAnnounce,        P::Lossy,     L::Replication},
    {K::PeerActivityAnnounce,       P::Lossy,     L::Replication},
    {K::PeerCliVersionAnnounce,     P::Lossy,     L::Replication},
    {K::SessionOwnershipAnnounce,   P::Lossy,     L::Replication},
    {K::SelfUpdateFromUrl,          P::Awaitable, L::Interactive},
    {K::SelfUpdateFromUrlAck,       P::Awaitable, L::Interactive},
    {K::CommitStagedUpdate,         P::Awaitable, L::Interactive},
    {K::RestartNode,                P::Awaitable, L::Interactive},
    {K::RestartNodeAck,             P::Awaitable, L::Interactive},
    {K::EnableTls,                  P::Awaitable, L::Interactive},
    {K::EnableTlsAck,               P::Awaitable, L::Interactive},
    {K::SetTunnelEnabled,           P::Awaitable, L::Interactive},
    {K::SetTunnelEnabledAck,        P::Awaitable, L::Interactive},
    {K::RotateClusterToken,         P::Awaitable, L::Interactive},
    {K::RotateClusterTokenAck,      P::Awaitable, L::Interactive},
};

// Counts the kinds at compile time by including kinds.def with WENDRO_KIND defined as an
// increment, so the count follows the list without being kept by hand.
constexpr std::size_t kKindCount = [] {
  std::size_t n = 0;
#define WENDRO_KIND(Name, tag, shape) ++n;
#include "protocol/peer_message/kinds.def"
#undef WENDRO_KIND
  return n;
}();

// Both checks are needed. A row missing from the middle shifts the later ones, so the loop finds a
// kind that differs from its index; a row missing at the end leaves every remaining index right,
// and only the size comparison notices it.
constexpr bool rows_follow_the_kinds() {
  for (std::size_t i = 0; i < std::size(kLaneTable); ++i)
    if (static_cast<std::size_t>(kLaneTable[i].kind) != i) return false;
  return std::size(kLaneTable) == kKindCount;
}
static_assert(rows_follow_the_kinds(), "kLaneTable needs one row per peer message kind, in kinds.def order");

// Indexes without a bounds check: the assertion above vouches for the table, but the caller must
// pass a kind that is in the list, not a number cast from elsewhere.
const LaneRow& row_of(PeerMessageKind kind) { return kLaneTable[static_cast<std::size_t>(kind)]; }

// Measures the payload text alone, not the encoded message around it, so the frames sent can be
// larger than the size that chose the lane.
std::size_t forwarded_payload_size(const PeerMessage& m) {
  if (const auto* r = m.get<peer_message::ForwardedRequest>()) return r->payload.size();
  if (const auto* r = m.get<peer_message::ForwardedResponse>()) return r->payload.size();
  // Zero never exceeds the Interactive limit, so a message without a forwarded payload keeps its
  // row's lane.
  return 0;
}

}  // namespace

std::string_view lane_name(PeerLane lane) {
  // Must stay in the order of PeerLane, whose value is the index. No assertion guards this, so a
  // lane added or moved in the enum has to be added or moved here too.
  static constexpr std::string_view kNames[] = {"Interactive", "Output", "Transfer", "Replication", "Bulk"};
  return kNames[static_cast<std::size_t>(lane)];
}

std::string_view policy_name(DeliveryPolicy policy) {
  // Indexed by the enum value like the lane names, so it has to follow the order of
  // DeliveryPolicy.
  static constexpr std::string_view kNames[] = {"Lossy", "Awaitable", "Critical"};
  return kNames[static_cast<std::size_t>(policy)];
}

// Depends on the kind alone: a forwarded message that moves to Transfer stays Awaitable and still
// waits up to 8 seconds, but for room on a lane that holds 16 messages instead of 256.
DeliveryPolicy delivery_policy_of(PeerMessageKind kind) { return row_of(kind).policy; }

PeerLane peer_message_lane(PeerMessageKind kind, std::size_t payload_len) {
  const LaneRow& row = row_of(kind);
  // The limit itself still counts as small: a forwarded payload of 65,536 bytes stays on
  // Interactive and one of 65,537 goes to Transfer. Testing `by_size` first is what makes the
  // length irrelevant for other kinds, whatever the caller passes.
  if (row.by_size && payload_len > kForwardedInteractiveMax) return PeerLane::Transfer;
  return row.lane;
}

PeerLane lane_for(const PeerMessage& m) {
  // The payload is looked up only for the kinds whose lane depends on it; the rest pass 0 and get
  // their row's lane.
  return peer_message_lane(m.kind, row_of(m.kind).by_size ? forwarded_payload_size(m) : 0);
}

}  // namespace wendro::cluster
