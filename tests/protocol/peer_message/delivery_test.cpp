// Every peer message kind has one outbound lane and one delivery class. The expected tables
// name kinds by their wire tags, so they check the kind enumeration's switches from outside.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "protocol/message_set/message_set.hpp"
#include "protocol/peer_message/delivery.hpp"

namespace wendro {
namespace {

// Lanes with a small forwarded payload; lane 2 holds only larger forwarded payloads.
constexpr std::string_view kLane0[] = {
    "state_sync_ack", "peer_rename_node", "peer_forget_node", "sync_remote_update_config",
    "sync_cluster_preferences", "sync_vaults", "sync_open_router_config", "sync_github_config",
    "sync_azure_devops_config", "sync_gitlab_config", "sync_forge_secret",
    "sync_cluster_feature_config", "sync_membership", "sync_cluster_members", "sync_trust_zones",
    "sync_cluster_config", "subscribe_output", "unsubscribe_output", "session_resync_required",
    "session_not_found", "subscribe_project_files", "unsubscribe_project_files",
    "peer_send_pty_input", "peer_session_resized", "peer_session_claimed",
    "peer_update_node_commands", "peer_update_node_defaults", "self_update_from_url",
    "self_update_from_url_ack", "commit_staged_update", "restart_node", "restart_node_ack",
    "enable_tls", "enable_tls_ack", "set_tunnel_enabled", "set_tunnel_enabled_ack",
    "rotate_cluster_token", "rotate_cluster_token_ack", "forwarded_request", "forwarded_response"
};

// Terminal output has a lane to itself, so it is not queued among control or replication messages.
constexpr std::string_view kLane1[] = {"session_output"};

// The kinds here are split between two classes: 42 of the 59 are in kNoWait and the other 17 in
// kLossy. None is in kWait, so choosing this lane for a new kind does not settle its class.
constexpr std::string_view kLane3[] = {
    "peer_hello", "peer_hello_ack", "state_summary", "state_sync_mark", "session_update",
    "session_removed", "project_upserted", "project_deleted", "ssh_connection_upserted",
    "ssh_connection_removed", "ssh_credential_upserted", "ssh_credential_removed",
    "agent_doc_upserted", "agent_doc_removed", "agent_asset_upserted", "agent_vars_updated",
    "knowledge_upserted", "plugin_upserted", "time_project_upserted", "agent_workspace_upserted",
    "time_entry_upserted", "time_sync_upserted", "time_connector_upserted",
    "factory_project_upserted", "factory_board_upserted", "factory_card_upserted",
    "factory_card_entry_added", "local_team_upserted", "factory_defaults_upserted",
    "company_message_added", "company_memory_upserted", "read_marks_set", "agent_upserted",
    "agent_line_appended", "agent_lines_appended", "agent_workspace_updated", "agent_read",
    "agent_removed", "agent_content_request", "peer_display_name_update", "team_upserted",
    "team_removed", "peer_task_upserted", "peer_task_removed", "peer_task_run_updated",
    "peer_report_changed", "peer_github_snapshot", "peer_azure_devops_snapshot",
    "peer_gitlab_snapshot", "peer_factory_snapshot", "peer_factory_shared_snapshots",
    "peer_agent_idle", "project_files_changed", "peer_node_commands_announce",
    "peer_node_defaults_announce", "peer_metrics_announce", "peer_activity_announce",
    "peer_cli_version_announce", "session_ownership_announce"
};

// Both kinds are also in kNoWait, yet their sends wait up to 120 seconds, because the wait limit
// looks at the lane as well as the class. FullLaneTreatment below checks this.
constexpr std::string_view kLane4[] = {"state_digest", "agent_content"};

// These are critical but get no waiting time of their own. Most come from kLane3. The exceptions
// are peer_send_pty_input from kLane0 and the two kinds of kLane4. Note that
// peer_node_defaults_announce stands here while peer_node_commands_announce is lossy, so the
// similar names do not mean the same treatment.
constexpr std::string_view kNoWait[] = {
    "peer_hello", "peer_hello_ack", "state_summary", "state_digest", "state_sync_mark",
    "session_update", "session_removed", "project_upserted", "project_deleted",
    "ssh_connection_upserted", "ssh_connection_removed", "ssh_credential_upserted",
    "ssh_credential_removed", "agent_doc_upserted", "agent_doc_removed", "agent_asset_upserted",
    "agent_vars_updated", "knowledge_upserted", "plugin_upserted", "time_project_upserted",
    "agent_workspace_upserted", "time_entry_upserted", "time_sync_upserted",
    "time_connector_upserted", "factory_project_upserted", "factory_board_upserted",
    "factory_card_upserted", "factory_card_entry_added", "local_team_upserted",
    "factory_defaults_upserted", "company_message_added", "company_memory_upserted",
    "read_marks_set", "agent_upserted", "agent_line_appended", "agent_lines_appended",
    "agent_workspace_updated", "agent_read", "agent_removed", "agent_content_request",
    "agent_content", "team_upserted", "team_removed", "peer_send_pty_input",
    "peer_node_defaults_announce"
};

// Exactly the kinds of kLane0 except two: peer_send_pty_input, which is in kNoWait, and
// peer_session_resized, which is in kLossy. A new control kind has to be added to both tables,
// unless it is given another class.
constexpr std::string_view kWait[] = {
    "state_sync_ack", "peer_rename_node", "peer_forget_node", "sync_remote_update_config",
    "sync_cluster_preferences", "sync_vaults", "sync_open_router_config", "sync_github_config",
    "sync_azure_devops_config", "sync_gitlab_config", "sync_forge_secret",
    "sync_cluster_feature_config", "sync_membership", "sync_cluster_members", "sync_trust_zones",
    "sync_cluster_config", "forwarded_request", "forwarded_response", "subscribe_output",
    "unsubscribe_output", "session_resync_required", "session_not_found", "subscribe_project_files",
    "unsubscribe_project_files", "peer_session_claimed", "peer_update_node_commands",
    "peer_update_node_defaults", "self_update_from_url", "self_update_from_url_ack",
    "commit_staged_update", "restart_node", "restart_node_ack", "enable_tls", "enable_tls_ack",
    "set_tunnel_enabled", "set_tunnel_enabled_ack", "rotate_cluster_token",
    "rotate_cluster_token_ack"
};

// Kinds that may be dropped when a lane is full, without being critical to the link. They come
// from three lanes: session_output from kLane1, peer_session_resized from kLane0 and the other 17
// from kLane3.
constexpr std::string_view kLossy[] = {
    "peer_display_name_update", "peer_task_upserted", "peer_task_removed", "peer_task_run_updated",
    "peer_report_changed", "peer_github_snapshot", "peer_azure_devops_snapshot",
    "peer_gitlab_snapshot", "peer_factory_snapshot", "peer_factory_shared_snapshots",
    "peer_agent_idle", "session_output", "project_files_changed", "peer_session_resized",
    "peer_node_commands_announce", "peer_metrics_announce", "peer_activity_announce",
    "peer_cli_version_announce", "session_ownership_announce"
};

// Adds one table to a map that is shared by several calls. The keys are views of string literals,
// which outlive the map.
template <class T, std::size_t N>
void expect_each(std::map<std::string_view, T>& into, const std::string_view (&tags)[N], T value) {
  // emplace does not overwrite, and reports false for a tag that is already there. Since the calls
  // share a map, this catches a tag listed in two tables as well as one repeated within a table.
  for (std::string_view tag : tags) EXPECT_TRUE(into.emplace(tag, value).second) << tag << " listed twice";
}

// Turns a wire tag into its kind. This relies on the position of a tag in the message set being
// the numeric value of its enumerator, as does the loop in the next test.
PeerMessageKind kind_of(std::string_view tag) {
  int k = peer_message_set().find(tag);
  // A negative index means that the tag is unknown, for example after it was renamed in the
  // message set but not here.
  EXPECT_GE(k, 0) << tag;
  return static_cast<PeerMessageKind>(k);
}

// A new message kind fails this test until its tag is in one lane table and one class table, so a
// default branch in the switches cannot hide a forgotten kind.
TEST(PeerMessageDelivery, EveryKindHasItsLaneAndClass) {
  std::map<std::string_view, PeerLane> lanes;
  expect_each(lanes, kLane0, kPeerControlLane);
  expect_each(lanes, kLane1, kPeerOutputLane);
  expect_each(lanes, kLane3, kPeerReplicationLane);
  expect_each(lanes, kLane4, kPeerLargeTransferLane);
  std::map<std::string_view, PeerDelivery> classes;
  expect_each(classes, kNoWait, PeerDelivery::NoWait);
  expect_each(classes, kWait, PeerDelivery::Wait);
  expect_each(classes, kLossy, PeerDelivery::Lossy);
  // The two counts are fixed by hand, so moving a kind between classes needs a change here too.
  // With 38 tags in kWait the three tables give 45 + 38 + 19 = 102 kinds.
  EXPECT_EQ(std::size(kNoWait), 45u);
  EXPECT_EQ(std::size(kLossy), 19u);

  const auto kinds = peer_message_set().kinds();
  // Equal sizes, together with the lookup of each kind below, show that the tables hold no tag
  // that the message set lacks.
  EXPECT_EQ(lanes.size(), kinds.size());
  EXPECT_EQ(classes.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto kind = static_cast<PeerMessageKind>(i);
    std::string_view tag = kinds[i].tag;
    // The check has to come before `lanes[tag]`, which would otherwise insert a default lane for
    // an unknown tag and compare against that.
    ASSERT_TRUE(lanes.contains(tag)) << tag << " has no expected lane";
    ASSERT_TRUE(classes.contains(tag)) << tag << " has no expected class";
    // A length of 10 keeps the forwarded kinds in lane 0, where their table lists them.
    EXPECT_EQ(peer_message_lane(kind, 10), lanes[tag]) << tag;
    EXPECT_EQ(peer_message_delivery(kind), classes[tag]) << tag;
    // With a large payload the forwarded kinds change lanes, so here the lane is only required to
    // be below the lane count.
    EXPECT_LT(peer_message_lane(kind, 1'000'000), kPeerLaneCount) << tag;
  }
}

// The limit is inclusive: 64 x 1024 = 65536 bytes still travel in lane 0, and 65537 is the first
// length sent to lane 2.
TEST(PeerMessageDelivery, ForwardedPayloadsLargerThan64KibMoveToTheirOwnLane) {
  struct Case {
    std::string_view tag;
    std::size_t payload_len;
    PeerLane lane;
  };
  // Both directions are tried on each side of the limit, so that requests and responses cannot
  // drift apart.
  for (const Case& c : {Case{"forwarded_request", 0, 0}, Case{"forwarded_request", 65'536, 0},
                        Case{"forwarded_request", 65'537, 2}, Case{"forwarded_response", 65'536, 0},
                        Case{"forwarded_response", 65'537, 2}}) {
    const PeerMessageKind kind = kind_of(c.tag);
    EXPECT_EQ(peer_message_lane(kind, c.payload_len), c.lane) << c.tag << " " << c.payload_len;
    // Changing lanes does not change the class: a large forwarded message still waits.
    EXPECT_EQ(peer_message_delivery(kind), PeerDelivery::Wait) << c.tag;
  }
  // The length matters only to forwarded messages.
  EXPECT_EQ(peer_message_lane(kind_of("session_output"), 1'000'000), kPeerOutputLane);
  // A kind that shares lane 0 with the forwarded ones must stay there at any size.
  EXPECT_EQ(peer_message_lane(kind_of("state_sync_ack"), 1'000'000), kPeerControlLane);
}

// Whether a message is critical depends on its class alone, while the waiting time depends on
// class and lane together. NoWait and Wait are critical, Lossy is not.
TEST(PeerMessageDelivery, FullLaneTreatment) {
  using std::chrono::seconds;
  struct Case {
    std::string_view tag;
    bool critical;
    seconds wait;
  };
  // The rows cover the combinations: subscribe_output is Wait on lane 0 and gets 8 seconds, and
  // peer_send_pty_input is NoWait on the same lane and gets none. state_digest is NoWait too, but
  // lane 4 raises its limit to 120.
  for (const Case& c : {
           Case{"session_output", false, seconds{0}},        // dropped, never closes the link
           Case{"peer_send_pty_input", true, seconds{0}},    // typed input: neither delayed nor lost
           Case{"subscribe_output", true, seconds{8}},
           Case{"state_digest", true, seconds{120}},         // the large-transfer lane waits longest
           Case{"agent_content", true, seconds{120}},
           Case{"peer_metrics_announce", false, seconds{0}},
       }) {
    const PeerMessageKind kind = kind_of(c.tag);
    const PeerDelivery d = peer_message_delivery(kind);
    EXPECT_EQ(is_critical(d), c.critical) << c.tag;
    // A payload length of 0 is enough, since no row holds a forwarded kind.
    EXPECT_EQ(peer_send_wait_limit(d, peer_message_lane(kind, 0)), c.wait) << c.tag;
  }
  // A lossy message on the large-transfer lane would still wait there.
  EXPECT_EQ(peer_send_wait_limit(PeerDelivery::Lossy, kPeerLargeTransferLane), seconds{120});
}

}  // namespace
}  // namespace wendro
