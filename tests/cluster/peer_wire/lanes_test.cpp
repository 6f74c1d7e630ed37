// Every peer message kind has one lane and one delivery policy. The expected table is written
// as the protocol states it (groups of wire tags), so it checks the lane table from outside.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/wire/lanes.hpp"
#include "protocol/message_set/message_set.hpp"
#include "protocol/peer_message/streams.hpp"

namespace wendro::cluster {
namespace {

using P = DeliveryPolicy;
using L = PeerLane;

// One row of the expected table: all tags listed here share this policy and this lane.
struct Group {
  DeliveryPolicy policy;
  PeerLane lane;
  std::vector<std::string_view> tags;
};

// The list is built on the first call and lives until the program ends, so pointers to its groups,
// as the table test keeps them, stay valid.
const std::vector<Group>& expected_groups() {
  static const std::vector<Group> groups = {
      {P::Critical, L::Replication,
       {"peer_hello", "peer_hello_ack", "state_summary", "state_sync_mark", "session_update", "session_removed",
        "project_upserted", "project_deleted", "ssh_connection_upserted", "ssh_connection_removed",
        "ssh_credential_upserted", "ssh_credential_removed", "agent_doc_upserted", "agent_doc_removed",
        "agent_asset_upserted", "agent_vars_updated", "knowledge_upserted", "plugin_upserted",
        "time_project_upserted", "agent_workspace_upserted", "time_entry_upserted", "time_sync_upserted",
        "time_connector_upserted", "factory_project_upserted", "factory_board_upserted", "factory_card_upserted",
        "factory_card_entry_added", "local_team_upserted", "factory_defaults_upserted", "company_message_added",
        "company_memory_upserted", "read_marks_set", "agent_upserted", "agent_line_appended",
        "agent_lines_appended", "agent_workspace_updated", "agent_read", "agent_removed", "agent_content_request",
        "team_upserted", "team_removed", "peer_node_defaults_announce"}},
      {P::Critical, L::Bulk, {"state_digest", "agent_content"}},
      {P::Critical, L::Interactive, {"peer_send_pty_input"}},
      {P::Awaitable, L::Interactive,
       {"state_sync_ack", "peer_rename_node", "peer_forget_node", "sync_remote_update_config",
        "sync_cluster_preferences", "sync_vaults", "sync_open_router_config", "sync_github_config",
        "sync_azure_devops_config", "sync_gitlab_config", "sync_forge_secret", "sync_cluster_feature_config",
        "sync_membership", "sync_cluster_members", "sync_trust_zones", "sync_cluster_config", "subscribe_output",
        "unsubscribe_output", "session_resync_required", "session_not_found", "subscribe_project_files",
        "unsubscribe_project_files", "peer_session_claimed", "peer_update_node_commands",
        "peer_update_node_defaults", "self_update_from_url", "self_update_from_url_ack", "commit_staged_update",
        "restart_node", "restart_node_ack", "enable_tls", "enable_tls_ack", "set_tunnel_enabled",
        "set_tunnel_enabled_ack", "rotate_cluster_token", "rotate_cluster_token_ack",
        // Interactive up to 65,536 payload bytes, Transfer above (ForwardedPayloadSizePicksTheLane).
        "forwarded_request", "forwarded_response"}},
      {P::Lossy, L::Replication,
       {"peer_display_name_update", "peer_task_upserted", "peer_task_removed", "peer_task_run_updated",
        "peer_report_changed", "peer_github_snapshot", "peer_azure_devops_snapshot", "peer_gitlab_snapshot",
        "peer_factory_snapshot", "peer_factory_shared_snapshots", "peer_agent_idle", "project_files_changed",
        "peer_node_commands_announce", "peer_metrics_announce", "peer_activity_announce",
        "peer_cli_version_announce", "session_ownership_announce"}},
      {P::Lossy, L::Output, {"session_output"}},
      {P::Lossy, L::Interactive, {"peer_session_resized"}},
  };
  return groups;
}

// Relies on a tag's index in the message set being the numeric value of its PeerMessageKind. An
// unknown tag gives a negative index, which is reported with the tag's name.
PeerMessageKind kind_of(std::string_view tag) {
  const int k = peer_message_set().find(tag);
  EXPECT_GE(k, 0) << tag;
  return static_cast<PeerMessageKind>(k);
}

TEST(PeerLanes, EveryKindHasItsLaneAndPolicy) {
  // Turns the groups round into a lookup by tag. emplace refuses a key that is already there, so a
  // tag written in two groups fails here instead of being silently overruled.
  std::map<std::string_view, const Group*> by_tag;
  for (const Group& g : expected_groups())
    for (std::string_view tag : g.tags) EXPECT_TRUE(by_tag.emplace(tag, &g).second) << tag << " listed twice";
  const auto kinds = peer_message_set().kinds();
  // The count is fixed on purpose: a new message kind fails this line until the number is raised
  // and its tag is put into a group above.
  ASSERT_EQ(kinds.size(), 102u);
  // With equal sizes, no tag listed twice and every real tag found below, the table and the
  // message set match one to one, so a stale tag in the table cannot go unnoticed.
  EXPECT_EQ(by_tag.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::string_view tag = kinds[i].tag;
    auto it = by_tag.find(tag);
    ASSERT_NE(it, by_tag.end()) << tag << " has no expected lane";
    const auto kind = static_cast<PeerMessageKind>(i);
    // The payload length is 0 here, so the two forwarded kinds are checked in their Interactive
    // form. Names are compared instead of enum values to make a failure readable.
    EXPECT_EQ(lane_name(peer_message_lane(kind, 0)), lane_name(it->second->lane)) << tag;
    EXPECT_EQ(policy_name(delivery_policy_of(kind)), policy_name(it->second->policy)) << tag;
  }
}

TEST(PeerLanes, ForwardedPayloadSizePicksTheLane) {
  struct Case {
    bool request;
    std::size_t payload_len;
    PeerLane lane;
  };
  // The bound is inclusive: 65,536 bytes still go to Interactive and 65,537 move to Transfer, for
  // requests and responses alike.
  for (const Case& c : {Case{true, 0, L::Interactive}, Case{true, 65'536, L::Interactive},
                        Case{true, 65'537, L::Transfer}, Case{false, 65'536, L::Interactive},
                        Case{false, 65'537, L::Transfer}}) {
    const std::string payload(c.payload_len, 'x');
    const PeerMessage m = c.request ? PeerMessage::make(peer_message::ForwardedRequest{Uuid(), payload, 4})
                                    : PeerMessage::make(peer_message::ForwardedResponse{Uuid(), payload});
    // lane_for takes the length from the message itself, whereas peer_message_lane is given it as
    // a number.
    EXPECT_EQ(lane_for(m), c.lane) << m.tag() << " " << c.payload_len;
    // Only the lane depends on the size; the policy stays Awaitable on both sides of the bound.
    EXPECT_EQ(delivery_policy_of(m), P::Awaitable);
  }
  // Size moves no other kind.
  const PeerMessage output = PeerMessage::make(peer_message::SessionOutput{Uuid(), 1, std::string(200'000, 'x')});
  // 200,000 bytes are far above the bound for forwarded payloads, yet session output keeps its own
  // lane.
  EXPECT_EQ(lane_for(output), L::Output);
  // The same holds when the length is passed in directly: a kind that is not forwarded ignores
  // even 1,000,000.
  EXPECT_EQ(peer_message_lane(kind_of("state_sync_ack"), 1'000'000), L::Interactive);
}

TEST(PeerLanes, WaitForRoomByPolicyAndLane) {
  using std::chrono::seconds;
  struct Case {
    std::string_view tag;
    seconds wait;
  };
  // A wait of zero appears under two policies, Lossy and Critical, so the time alone does not tell
  // what happens to a message that finds no room. Awaitable on Interactive gets 8 seconds.
  for (const Case& c : {Case{"session_output", seconds{0}},       // dropped at once
                        Case{"peer_send_pty_input", seconds{0}},  // Critical: never delayed
                        Case{"subscribe_output", seconds{8}},
                        Case{"state_digest", seconds{120}},  // Bulk waits whatever the policy
                        Case{"agent_content", seconds{120}}}) {
    // All these kinds keep one lane whatever their size, so length 0 is enough to look it up.
    const PeerMessageKind kind = kind_of(c.tag);
    EXPECT_EQ(send_wait_limit(delivery_policy_of(kind), peer_message_lane(kind, 0)), c.wait) << c.tag;
  }
  // In the table above Bulk holds only Critical kinds. Pairing it with Lossy, which gets 0 seconds
  // on the Output lane, shows that the lane is decisive for Bulk.
  EXPECT_EQ(send_wait_limit(P::Lossy, L::Bulk), seconds{120});
  // The whole array is compared, so changing the capacity of a single lane, or adding a lane, has
  // to be repeated here.
  EXPECT_EQ(kPeerLaneCapacity, (std::array<std::size_t, kPeerLaneCount>{256, 256, 16, 256, 16}));
}

}  // namespace
}  // namespace wendro::cluster
