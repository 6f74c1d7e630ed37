// Reading peer messages: the common payload rules, flattened hello metadata, defaults in the
// array form, and the kinds whose keys are checked beyond their JSON type.

#include "protocol/peer_message/link.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// Runs a table of messages through the reader and compares each complete refusal text. Both
// columns must match exactly, so changing the wording of an error breaks these tests.
void expect_refusals(const std::vector<Case>& cases) {
  // ids() fills in placeholders such as `$1` before reading. The expanded text is printed on a
  // mismatch, so a failing row can be copied as it was read.
  for (const Case& c : cases) EXPECT_EQ(peer_refusal(ids(c.input)), c.expected) << ids(c.input);
}

// These rules hold for the payload of a message whatever its kind: names are matched with their
// case, unknown keys are ignored in objects, and numbers are not converted. An array, by contrast,
// has no room for extras: a surplus value is refused even for a kind without fields, such as
// restart_node.
TEST(PeerRead, CommonPayloadRules) {
  // Keys are read in order, so the first problem wins. With mark given as "x" and then as 1, the
  // bad type is reported before the duplicate is seen. Array lengths exclude the type tag, so
  // `["state_sync_mark"]` has length 0. 1.0 is refused for an integer although it is whole. UUIDs
  // are taken in upper case and also without hyphens, but not as numbers.
  expect_refusals({
      {R"({"type":"state_sync_mark","mark":7,"extra":[1,{"a":null}]})", ""},
      {R"({"type":"state_sync_mark","Mark":7})", "missing field `mark`"},
      {R"({"type":"state_sync_mark","mark":1,"mark":1})", "duplicate field `mark`"},
      {R"({"type":"state_sync_mark","mark":"x","mark":1})", "invalid type: string \"x\", expected u64"},
      {R"(["state_sync_mark",7])", ""},
      {R"(["state_sync_mark"])", "invalid length 0, expected struct variant PeerMessage::StateSyncMark with 1 element"},
      {R"(["state_sync_mark",7,8])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"state_sync_mark","mark":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"state_sync_mark","mark":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"(["state_sync_ack",3])", ""},
      {R"(["state_sync_ack"])", "invalid length 0, expected struct variant PeerMessage::StateSyncAck with 1 element"},
      {R"({"type":"state_summary"})", "missing field `summary`"},
      {R"({"type":"state_digest","summary":{}})", "missing field `digest`"},
      {R"({"type":"rotate_cluster_token_ack"})", "missing field `rotated_at`"},
      {R"({"type":"restart_node_ack","ok":true,"message":null})", "invalid type: null, expected a string"},
      {R"({"type":"restart_node","delay":5})", ""},
      {R"(["restart_node"])", ""},
      {R"(["restart_node",5])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"session_removed","session_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", ""},
      {R"({"type":"session_removed","session_id":42})", "invalid type: integer `42`, expected a formatted UUID string"},
      {R"({"type":"session_removed","session_id":"67e5504410b1426f9247bb680e5fe0c8"})", ""},
  });
}

// The kinds look alike but name their payload differently, and a neighbouring name does not count:
// knowledge_upserted wants `entry` and not `record`, and ssh_credential_removed wants `id` and not
// `credential_id`. Since unknown keys are ignored, such a mix-up shows as a missing field.
TEST(PeerRead, ReplicationKindsCarryExactlyTheirOwnKey) {
  // Errors inside a nested record come through without a path: the missing `created_at` belongs to
  // the project and not to the message. An empty list of marks is valid, but null or a single mark
  // in place of the list is not. peer_rename_node may omit its value in the object form but must
  // have one element in the array form.
  expect_refusals({
      {R"({"type":"knowledge_upserted","record":{}})", "missing field `entry`"},
      {R"({"type":"ssh_credential_removed","credential_id":"$1"})", "missing field `id`"},
      {R"({"type":"project_deleted","project_id":null})", "invalid type: null, expected a formatted UUID string"},
      {R"({"type":"agent_vars_updated","record":{"updated_at":"2024-01-02T03:04:05Z"},"extra":1})", ""},
      {R"({"type":"agent_vars_updated","record":{}})", "missing field `updated_at`"},
      {R"({"type":"read_marks_set","marks":[]})", ""},
      {R"({"type":"read_marks_set","marks":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"read_marks_set","marks":{"key":"k","updated_at":"2024-01-02T03:04:05Z"}})",
       "invalid type: map, expected a sequence"},
      {R"({"type":"read_marks_set","marks":[{"key":"k"}]})", "missing field `updated_at`"},
      {R"({"type":"factory_board_upserted","project":{}})", "missing field `board`"},
      {R"(["local_team_upserted"])",
       "invalid length 0, expected struct variant PeerMessage::LocalTeamUpserted with 1 element"},
      {R"({"type":"peer_rename_node"})", ""},
      {R"(["peer_rename_node"])", "invalid length 0, expected struct variant PeerMessage::PeerRenameNode with 1 element"},
      {R"({"type":"peer_forget_node","node_id":"$1","peer_addresses":"a"})",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"type":"project_upserted","project":{"id":"$1","name":"n","working_dir":"/w"}})",
       "missing field `created_at`"},
      {R"({"type":"peer_task_upserted","task":{"id":"$1","working_dir":"/w"}})", "missing field `executor`"},
      {R"({"type":"peer_task_upserted","task":null})", "invalid type: null, expected struct Task"},
      {R"({"type":"peer_task_run_updated","run":{"id":"$1","task_id":"$1","attempt":1,"status":"lost",)"
       R"("started_at":"2024-01-02T03:04:05Z"}})",
       "unknown variant `lost`, expected one of `running`, `completed`, `failed`, `timed_out`, `cancelled`, "
       "`interrupted`"},
  });
}

// Metadata has no object of its own in the JSON: its keys stand beside type and node_id. Such a
// message can only be read from an object, so both hello kinds refuse an array whatever it holds.
TEST(PeerRead, HelloCarriesFlattenedMetadata) {
  // A missing node_id is reported ahead of a bad metadata value: `"display_name":5` without an id
  // gives the missing field and not the wrong type. Duplicates are still caught for node_id and
  // for metadata keys alike. Null is allowed for peer_port, instance_id and host, but not for
  // addresses or web_tls, which can only be left out. Number ranges follow the field types, so
  // 65536 is one too many for the u16 port and 4294967296 for the u32 count.
  expect_refusals({
      {R"({"type":"peer_hello","node_id":"$1"})", ""},
      {R"({"type":"peer_hello","display_name":"a","node_id":"$1","future_key":[1,2],"Node_Id":"x"})", ""},
      {R"({"type":"peer_hello","node_id":"$1","node_id":"$1"})", "duplicate field `node_id`"},
      {R"({"type":"peer_hello","node_id":"$1","display_name":"a","display_name":"a"})",
       "duplicate field `display_name`"},
      {R"({"type":"peer_hello","display_name":5})", "missing field `node_id`"},
      {R"(["peer_hello","$1"])", "invalid type: sequence, expected struct variant PeerMessage::PeerHello"},
      {R"(["peer_hello_ack","$1",true,null])", "invalid type: sequence, expected struct variant PeerMessage::PeerHelloAck"},
      {R"({"type":"peer_hello","node_id":"$1","addresses":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"peer_hello","node_id":"$1","web_tls":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"peer_hello","node_id":"$1","client_artifact_count":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"peer_hello","node_id":"$1","peer_port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"type":"peer_hello","node_id":"$1","peer_port":null,"instance_id":null,"host":null})", ""},
      {R"({"type":"peer_hello","node_id":"$1","commands":[{"name":"x"}]})", "missing field `program`"},
      {R"({"type":"peer_hello","node_id":"$1","host":{"hostname":"h"}})", "missing field `scope`"},
      {R"({"type":"peer_hello_ack","node_id":"$1"})", "missing field `success`"},
      {R"({"type":"peer_hello_ack","display_name":"a"})", "missing field `node_id`"},
      {R"({"type":"peer_hello_ack","node_id":"$1","success":false,"message":null})", ""},
  });
  // The key order is reversed here, with metadata before the id, to show that order does not
  // matter.
  auto m = read_peer_message(ids(R"({"type":"peer_hello","display_name":"a","node_id":"$1"})"));
  ASSERT_TRUE(m);
  // get returns a pointer to the payload, null if the message is of another kind. It points into
  // `m`, so `m` has to stay alive while it is used.
  const auto* hello = m->get<peer_message::PeerHello>();
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->metadata.display_name, "a");
  // Metadata keys that were left out take their defaults: an empty command list here and false for
  // web_tls on the next line.
  EXPECT_TRUE(hello->metadata.commands.empty());
  EXPECT_FALSE(hello->metadata.web_tls);
}

// A value with a default may be missing at the end of an array, but values cannot be skipped in
// the middle, since position is all that identifies them.
TEST(PeerRead, ArrayFormsWithDefaults) {
  // Holds nine values after the tag, the full count for this kind. The rows below it shorten or
  // extend this list.
  const std::string nine = R"(["sync_cluster_config",["a"],[],[],"",null,null,null,[],[]])";
  // The reported length is the position of the first missing value without a default, not the
  // number of values given. `["sync_cluster_config",["a"]]` has one value, positions 1 to 6 are
  // filled by defaults, and position 7 is the first that must be present, so the error says 7.
  // With eight values given, position 8 is missing and the error says 8. Too many values give
  // another message, which names only the expected count. In the same way peer_agent_idle needs
  // five values, though it has six elements.
  expect_refusals({
      {R"(["self_update_from_url","https://u"])", ""},
      {R"(["self_update_from_url"])",
       "invalid length 0, expected struct variant PeerMessage::SelfUpdateFromUrl with 4 elements"},
      {R"(["enable_tls"])", ""},
      {R"(["forwarded_request","$1","{}"])", ""},
      {R"({"type":"forwarded_request","request_id":"$1","payload":"{}","hops":256})",
       "invalid value: integer `256`, expected u8"},
      {nine, ""},
      {R"(["sync_cluster_config"])",
       "invalid length 0, expected struct variant PeerMessage::SyncClusterConfig with 9 elements"},
      {R"(["sync_cluster_config",["a"]])",
       "invalid length 7, expected struct variant PeerMessage::SyncClusterConfig with 9 elements"},
      {R"(["sync_cluster_config",["a"],[],[],"",null,null,null,[]])",
       "invalid length 8, expected struct variant PeerMessage::SyncClusterConfig with 9 elements"},
      {R"(["sync_cluster_config",["a"],[],[],"",null,null,null,[],[],1])",
       "invalid length 10, expected 9 elements in sequence"},
      // Optional keys of these kinds may be null but must stand in the array form.
      {R"(["peer_update_node_defaults",null,null,null])",
       "invalid length 3, expected struct variant PeerMessage::PeerUpdateNodeDefaults with 4 elements"},
      {R"({"type":"peer_node_defaults_announce"})", ""},
      {R"(["agent_line_appended","$1",{"id":"$2","recorded_at":"2024-01-02T03:04:05Z","line":"x"}])",
       "invalid length 2, expected struct variant PeerMessage::AgentLineAppended with 3 elements"},
      {R"(["peer_agent_idle","$1",null,null,"/w","d"])", ""},
      {R"(["peer_agent_idle","$1",null,null,"/w"])",
       "invalid length 4, expected struct variant PeerMessage::PeerAgentIdle with 6 elements"},
  });
}

// A failure deep inside a value refuses the whole message: one bad UUID in the session list or one
// byte of 256 in the terminal data is enough.
TEST(PeerRead, NestedValuesCheckedBeyondTheirType) {
  // The keys agent_id and chat_id fill the same field, so giving both is a duplicate, reported as
  // agent_id. The forge secret must be present, though null will do, and its kind may be a plain
  // name or an object with the name as its key. Times with an offset such as +02:00 are accepted,
  // numbers in their place are not. ReportChange has three variants, so index 3 is the first one
  // out of range.
  expect_refusals({
      {R"({"type":"peer_send_pty_input","session_id":"$1","data":[0,255]})", ""},
      {R"({"type":"peer_send_pty_input","session_id":"$1","data":[256]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"type":"peer_session_resized","session_id":"$1","cols":80,"rows":-1})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"type":"project_files_changed","subscriber_id":"$1","changes":{"paths":[],"truncated":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"peer_metrics_announce","metrics":null,"storage":{"data_dir":"/d","used_bytes":1}})",
       "invalid type: null, expected struct NodeMetricsSummary"},
      {R"({"type":"peer_activity_announce","activity":{"busy_turns":2}})", ""},
      {R"({"type":"peer_cli_version_announce","version":null})", "invalid type: null, expected a string"},
      {R"({"type":"session_ownership_announce","sessions":["$1","nope"]})", 
       "UUID parsing failed: invalid character: found `n` at 0"},
      {R"({"type":"agent_removed","agent_id":"$1","removed_at":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"({"type":"agent_read","agent_id":"$1","read_at":"2024-01-02T05:04:05+02:00"})", ""},
      {R"({"type":"agent_content_request","wants":[{"chat_id":"$1","workspace":true}]})", ""},
      {R"({"type":"agent_content_request","wants":[{"agent_id":"$1","chat_id":"$1","workspace":true}]})",
       "duplicate field `agent_id`"},
      {R"({"type":"sync_forge_secret","kind":"github","account_id":"$1","updated_at":1})", "missing field `secret`"},
      {R"({"type":"sync_forge_secret","kind":"github","account_id":"$1","updated_at":1,"secret":null})", ""},
      {R"({"type":"sync_forge_secret","kind":{"gitlab":{}},"account_id":"$1","updated_at":1,"secret":1})", ""},
      {R"({"type":"sync_forge_secret","kind":"bitbucket","account_id":"$1","updated_at":1,"secret":1})",
       "unknown variant `bitbucket`, expected one of `github`, `azure_devops`, `gitlab`"},
      {R"({"type":"sync_trust_zones","config":{}})", ""},
      {R"({"type":"sync_trust_zones","config":{"updated_at":18446744073709551615}})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"type":"sync_remote_update_config","settings":{"auto_check":"yes"}})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"peer_report_changed","change":{"type":"read","report_ids":[]}})", ""},
      {R"({"type":"peer_report_changed","change":[3]})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type":"peer_report_changed","change":["read",null]})",
       "invalid length 1, expected struct variant ReportChange::Read with 2 elements"},
  });
}

}  // namespace
}  // namespace wendro::protocoltest
