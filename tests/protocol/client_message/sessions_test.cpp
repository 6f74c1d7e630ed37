// Session control, cluster configuration, projects, tasks and reports: positional forms with
// optional fields that must still stand, three-state updates, defaults that refuse null, and
// the pairing secret hidden by its own debug form.

#include "support.hpp"

namespace wendro::clientmsgtest {
namespace {

// A std::string copy of kId, so that it can be joined to the raw literals with +.
const std::string kIdText(kId);

// Splices rest in unchanged just before the closing brace, so a non-empty rest has to bring its
// own leading comma: ,"waiting":false gives {"type":…,"session_id":…,"waiting":false}. Doubled
// braces are how fmt writes a literal brace.
std::string on_session(std::string_view type, std::string_view rest = "") {
  return fmt::format(R"({{"type":"{}","session_id":"{}"{}}})", type, kId, rest);
}

// The first four inputs spell one UUID in upper case, without hyphens, in braces and as a URN.
// They are written back in the same lower-case hyphenated form, so a request need not come back as
// the text it was read from.
TEST(SessionRequests, SessionControl) {
  // An empty expected text means that the input is written back unchanged. The pid 4294967296 is
  // one above the largest u32. Optional fields may be left out of the object form, where waiting
  // alone brings three nulls back, but the array form of set_session_attention is refused when it
  // stops after two values. In agent_turn_failed, the refusal concerns the absent error and not
  // the message that was sent in its place.
  expect_cases({
      {R"({"type":"kill_session","session_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", on_session("kill_session")},
      {R"({"type":"kill_session","session_id":"67e5504410b1426f9247bb680e5fe0c8"})", on_session("kill_session")},
      {R"({"type":"kill_session","session_id":"{67e55044-10b1-426f-9247-bb680e5fe0c8}"})", on_session("kill_session")},
      {R"({"type":"kill_session","session_id":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})", on_session("kill_session")},
      {R"({"type":"kill_session","session_id":"67e55044"})", "refused: UUID parsing failed: invalid length: found 8"},
      {R"(["kill_session",")" + kIdText + R"(",1])", "refused: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"adopt_session","pid":4242})", R"({"type":"adopt_session","pid":4242,"name":null,"working_dir":null})"},
      {R"({"type":"adopt_session","pid":4294967296})", "refused: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"adopt_session","pid":12.5})", "refused: invalid type: floating point `12.5`, expected u32"},
      {R"({"type":"adopt_session","pid":"4242"})", "refused: invalid type: string \"4242\", expected u32"},
      {R"({"type":"rename_session"})", "refused: missing field `session_id`"},
      {on_session("rename_session", R"(,"name":null)"), "refused: invalid type: null, expected a string"},
      {R"({"type":"list_directory","path":""})", ""},
      {on_session("tag_session", R"(,"tags":null)"), "refused: invalid type: null, expected a sequence"},
      {on_session("set_session_attention", R"(,"waiting":false)"),
       on_session("set_session_attention", R"(,"waiting":false,"reason":null,"prompt":null,"conversation_id":null)")},
      {R"(["set_session_attention",")" + kIdText + R"(",true])",
       "refused: invalid length 2, expected struct variant ClientMessage::SetSessionAttention with 5 elements"},
      {on_session("set_session_attention", R"(,"waiting":"true")"),
       "refused: invalid type: string \"true\", expected a boolean"},
      {on_session("agent_turn_failed", R"(,"message":null)"), "refused: missing field `error`"},
      {on_session("report_session_subagent", R"(,"event":{"kind":"ended"})"), ""},
      {on_session("report_session_subagent", R"(,"event":{"kind":"paused"})"), "refused: unknown variant `paused`, expected one of `spawned`, `returned`, `started`, `stopped`, `teammate_idle`, `messaged`, `ended`"},
  });
}

// When an array is too short, the length in the refusal is the position of the first element that
// could not be done without, not the number of values given. claim_session with just an id reports
// 3: positions 1 and 2 may be absent, but reclaim_connection_ids at position 3 may not. When an
// array is too long, the length is the number of values given.
TEST(SessionRequests, ClaimsLayoutSlotsAndTerminals) {
  // Giving claim_session values up to position 3 is enough, and force then falls back to false. A
  // target of kind chat is read as agent and written back under that name. An absent slot becomes
  // null, but an empty string is refused, because it is parsed as a UUID. Terminal data is a list
  // of byte values, possibly empty, so 256 is refused, as is a rows value of 65536, one past the
  // u16 range. The resize without a request_id is refused for that field, so it says nothing about
  // zero rows.
  expect_cases({
      {on_session("claim_session", R"(,"reclaim_connection_ids":[])"),
       on_session("claim_session", R"(,"client_name":null,"reclaim_connection_ids":[],"force":false)")},
      {on_session("claim_session"), "refused: missing field `reclaim_connection_ids`"},
      {R"(["claim_session",")" + kIdText + R"("])",
       "refused: invalid length 3, expected struct variant ClientMessage::ClaimSession with 6 elements"},
      {R"(["claim_session",")" + kIdText + R"(",null,null,[]])",
       on_session("claim_session", R"(,"client_name":null,"reclaim_connection_ids":[],"force":false)")},
      {R"({"type":"set_layout_slot","request_id":")" + kIdText + R"(","target":{"kind":"session","session_id":")" +
           kIdText + R"("},"slot":""})",
       "refused: UUID parsing failed: invalid length: found 0"},
      {R"({"type":"set_layout_slot","request_id":")" + kIdText + R"(","target":{"kind":"chat","agent_id":")" + kIdText +
           R"("}})",
       R"({"type":"set_layout_slot","request_id":")" + kIdText + R"(","target":{"kind":"agent","agent_id":")" + kIdText +
           R"("},"slot":null})"},
      {R"({"type":"set_layout_slot"})", "refused: missing field `request_id`"},
      {on_session("send_pty_input", R"(,"data":[27,91])"), ""},
      {on_session("send_pty_input", R"(,"data":[])"), ""},
      {on_session("send_pty_input", R"(,"data":"ab")"), "refused: invalid type: string \"ab\", expected a sequence"},
      {on_session("send_pty_input", R"(,"data":[256])"), "refused: invalid value: integer `256`, expected u8"},
      {R"(["send_pty_input",")" + kIdText + R"("])",
       "refused: invalid length 1, expected struct variant ClientMessage::SendPtyInput with 3 elements"},
      {on_session("resize_pty", R"(,"request_id":")" + kIdText + R"(","rows":65536,"cols":1)"),
       "refused: invalid value: integer `65536`, expected u16"},
      {on_session("resize_pty", R"(,"rows":0,"cols":1)"), "refused: missing field `request_id`"},
  });
}

// An update without values is a valid request whose six fields are written as null, so the bare
// tag is accepted in array form. Seven values are one too many and are refused even though they
// are all null.
TEST(SessionRequests, ClusterConfigurationAndPairing) {
  // The fields a pairing request needs depend on its mode: clear needs no others, generate needs
  // single_use, and custom needs a secret too. The last case supplies single_use so that the
  // missing secret is what gets reported. A node name may be empty in rename_node, but the refusal
  // there is about the number given as node_id.
  expect_cases({
      {R"(["update_cluster_config"])",
       R"({"type":"update_cluster_config","peers":null,"advertise_addresses":null,"default_pty_shell":null,)"
       R"("default_session_user":null,"keyboard_shortcuts":null,"tunnel_enabled":null})"},
      {R"(["update_cluster_config",null,null,null,null,null,null,null])",
       "refused: invalid length 7, expected 6 elements in sequence"},
      {R"({"type":"rename_node","node_id":3,"name":""})", "refused: invalid type: integer `3`, expected a formatted UUID string"},
      {R"(["rename_node",")" + kIdText + R"("])",
       "refused: invalid length 1, expected struct variant ClientMessage::RenameNode with 2 elements"},
      {R"({"type":"set_pairing_secret","request":{"mode":"clear"}})", ""},
      {R"({"type":"set_pairing_secret","request":{"mode":"generate"}})", "refused: missing field `single_use`"},
      {R"({"type":"set_pairing_secret","request":{"mode":"custom","single_use":true}})", "refused: missing field `secret`"},
  });
  // The secret is replaced while the fields around it stay readable, so a log line still shows the
  // mode and the lifetime. The whole text is compared, so a change to the field order or to the
  // placeholder fails here.
  EXPECT_EQ(debug_of(R"({"type":"set_pairing_secret","request":{"mode":"custom","secret":"s3cret","single_use":true}})"),
            "SetPairingSecret { request: Custom { secret: <redacted>, expires_in_secs: None, single_use: true } }");
  // This mode holds no secret from the caller, so nothing is redacted. The lifetime appears as
  // Some(60), against None above, where it was left out.
  EXPECT_EQ(debug_of(R"({"type":"set_pairing_secret","request":{"mode":"generate","expires_in_secs":60,"single_use":false}})"),
            "SetPairingSecret { request: Generate { expires_in_secs: Some(60), single_use: false } }");
}

// An update has to tell a field left out from one sent as null. For repo_link the two are written
// differently: left out, it stays out; sent as null, it is written as null. For layouts the
// difference is not kept, since a null there is dropped on writing.
TEST(SessionRequests, ProjectsAndThreeStateUpdates) {
  // Left without its closing brace, so that each case can append members and then close the
  // object.
  const std::string update = R"({"type":"update_project","project_id":")" + kIdText + "\"";
  // The fields that an empty update writes as null, in declaration order. repo_link and layouts
  // are not among them, because they are left out of the written form when absent.
  const std::string nulls = R"(,"name":null,"description":null,"working_dir":null,"node_id":null,"run_as_users":null,)"
                            R"("default_shell":null)";
  // run_as_users falls back to an empty map when left out, but an explicit null is refused: a
  // default covers absence, not null. The short create_project array reports length 2 because
  // description, at position 1, may be absent and working_dir, at position 2, may not. An
  // update_project array with the id alone is accepted, as its remaining fields can be absent.
  expect_cases({
      {R"({"type":"create_project","name":"p","working_dir":"/w"})",
       R"({"type":"create_project","name":"p","description":null,"working_dir":"/w","node_id":null,"run_as_users":{},)"
       R"("default_shell":null})"},
      {R"({"type":"create_project","name":"p","working_dir":"/w","run_as_users":null})",
       "refused: invalid type: null, expected a map"},
      {R"(["create_project","p"])", "refused: invalid length 2, expected struct variant ClientMessage::CreateProject with 7 elements"},
      {update + "}", update + nulls + "}"},
      {update + R"(,"repo_link":null})", update + nulls + R"(,"repo_link":null})"},
      {update + R"(,"layouts":null})", update + nulls + "}"},
      {R"(["update_project",")" + kIdText + R"("])", update + nulls + "}"},
      {R"({"type":"import_projects","node_id":")" + kIdText + R"(","paths":null})",
       "refused: invalid type: null, expected a sequence"},
  });
}

// The written order is the declared one, whatever order the input had: run_as_user is sent before
// project_id here and comes back after it. Of the optional fields, project_id, timeout_seconds and
// run_as_user are missing from the empty update's output and appear once they are sent, even when
// timeout_seconds is sent as null.
TEST(SessionRequests, TasksAndReports) {
  // Left open like the update text in the project test; a case adds its own members and the
  // closing brace.
  const std::string task = R"({"type":"update_task","task_id":")" + kIdText + "\"";
  // Holds the three fields that a task cannot be created without, and no name. It also stays open,
  // so that a case can add one faulty field to an otherwise complete request.
  const std::string create = R"({"type":"create_task","executor":{"kind":"shell","command_line":"make"},"working_dir":".",)"
                             R"("schedule":{"type":"one_shot"})";
  // The expected text for create is cut at the executor member so that the null name can be put in
  // front of it, where it is declared. Numbers left out become 0, yet max_retries sent as null is
  // refused. The bare create_task array reports length 1, since name at position 0 may be absent
  // and executor may not. A post_report array with a title reports 2, because body has a default
  // and level has none. The since_ms value 9223372036854775808 is one above the largest i64.
  expect_cases({
      {task + "}", task + R"(,"name":null,"executor":null,"working_dir":null,"schedule":null,"env":null,)"
                          R"("max_retries":null,"retry_delay_seconds":null,"notify_on_success":null,"notify_on_failure":null,)"
                          R"("pause":null,"failover_nodes":null,"node_id":null})"},
      {task + R"(,"timeout_seconds":null,"run_as_user":"u","project_id":")" + kIdText + R"("})",
       task + R"(,"name":null,"executor":null,"working_dir":null,"schedule":null,"project_id":")" + kIdText +
           R"(","env":null,"timeout_seconds":null,"max_retries":null,"retry_delay_seconds":null,)"
           R"("notify_on_success":null,"notify_on_failure":null,"pause":null,"run_as_user":"u","failover_nodes":null,)"
           R"("node_id":null})"},
      {R"({"type":"cancel_task"})", "refused: missing field `task_id`"},
      {create + "}", create.substr(0, create.find(R"(,"executor")")) + R"(,"name":null)" +
                         create.substr(create.find(R"(,"executor")")) +
                         R"(,"project_id":null,"env":{},"timeout_seconds":null,"max_retries":0,"retry_delay_seconds":0,)"
                         R"("notify_on_success":false,"notify_on_failure":false,"failover_nodes":[],"node_id":null})"},
      {create + R"(,"max_retries":null})", "refused: invalid type: null, expected u32"},
      {create + R"(,"max_retries":4294967296})", "refused: invalid value: integer `4294967296`, expected u32"},
      {create + R"(,"failover_nodes":["x"]})", "refused: UUID parsing failed: invalid character: found `x` at 0"},
      {R"(["create_task"])", "refused: invalid length 1, expected struct variant ClientMessage::CreateTask with 14 elements"},
      {R"({"type":"create_task","executor":{"kind":"python"},"working_dir":".","schedule":{"type":"one_shot"}})",
       "refused: unknown variant `python`, expected `shell` or `agent`"},
      {R"(["get_notifications"])", R"({"type":"get_notifications","since_ms":0})"},
      {R"({"type":"get_notifications","since_ms":9223372036854775808})",
       "refused: invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["task_move_step"])", "refused: invalid length 0, expected struct variant ClientMessage::TaskMoveStep with 1 element"},
      {R"({"type":"move_task","operation_id":")" + kIdText + R"(","task_id":")" + kIdText +
           R"(","source_node_id":"A","target_node_id":"B"})",
       "refused: missing field `destination_working_dir`"},
      {R"({"type":"post_report","title":"t","level":"info"})",
       R"({"type":"post_report","title":"t","body":"","level":"info","task_id":null,"run_id":null,"session_id":null,)"
       R"("project_id":null,"tags":[],"agent":null})"},
      {R"(["post_report","t"])", "refused: invalid length 2, expected struct variant ClientMessage::PostReport with 9 elements"},
      {R"({"type":"post_report","title":"t","body":null,"level":"info"})", "refused: invalid type: null, expected a string"},
      {R"({"type":"post_report","title":"t","level":"INFO"})",
       "refused: unknown variant `INFO`, expected one of `info`, `success`, `warning`, `error`"},
      {R"({"type":"list_reports"})", "refused: missing field `limit`"},
      {R"({"type":"add_report_attachment","report_id":")" + kIdText + R"(","upload_id":")" + kIdText + R"("})",
       "refused: missing field `name`"},
      {R"({"type":"reply_to_report_in_session","report_id":")" + kIdText + R"(","text":"x","node_id":5})",
       "refused: invalid type: integer `5`, expected a string"},
  });
}

}  // namespace
}  // namespace wendro::clientmsgtest
