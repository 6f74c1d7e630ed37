// Server messages of node administration, client builds, teams, node inspection and the
// diagnostics relay: keys written as null or left out, defaulted fields in the array form,
// and the readers' refusals, one table per group.

#include "protocol/server_message/server_message.hpp"
#include "tests/protocol/record_cases.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::protocoltest {
namespace {

// A message whose outcome is either its written text or "refused: " and the refusal.
void expect_outcomes(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(server_rewrite(ids(c.input)), ids(c.expected)) << ids(c.input);
}

// The written value of one key ("<absent>" when the writer leaves it out), for messages whose
// nested records are too long to spell out.
std::string written_key(std::string_view text, std::string_view key) {
  auto m = read_server_message(ids(std::string(text)));
  if (!m) return "refused: " + m.error().message();
  auto v = json::parse(to_json(*m));
  const json::Value* member = v->find(key);
  return member ? json::to_compact(*member) : "<absent>";
}

constexpr std::string_view kTeam =
    R"({"id":"$1","name":"t","leader_session_id":"$2","status":"active","created_at":"2024-01-02T03:04:05Z",)"
    R"("last_active":"2024-01-02T03:04:05Z"})";

std::string with_team(std::string_view before, std::string_view after = "") {
  return std::string(before) + std::string(kTeam) + std::string(after);
}

TEST(ServerNodeAdmin, AcknowledgementsClaimsSettingsAndFlags) {
  expect_outcomes({
      {R"({"type":"daemon_restart_ack","ok":false,"message":"m"})",
       R"({"type":"daemon_restart_ack","node_id":null,"ok":false,"message":"m"})"},
      {R"({"type":"daemon_restart_ack","node_id":null,"ok":false,"message":"m"})",
       R"({"type":"daemon_restart_ack","node_id":null,"ok":false,"message":"m"})"},
      // A node id is plain text here.
      {R"(["tls_setup_ack","standalone",true,"ok"])",
       R"({"type":"tls_setup_ack","node_id":"standalone","ok":true,"message":"ok"})"},
      {R"({"type":"tls_setup_ack","ok":"true","message":"m"})",
       R"(refused: invalid type: string "true", expected a boolean)"},
      {R"({"type":"tls_setup_ack","ok":null,"message":"m"})", "refused: invalid type: null, expected a boolean"},
      // The tunnel acknowledgement carries no node: the key is unknown to it.
      {R"({"type":"tunnel_setup_ack","node_id":"n","ok":true,"message":"m"})",
       R"({"type":"tunnel_setup_ack","ok":true,"message":"m"})"},
      {R"({"type":"daemon_update_ack"})", "refused: missing field `ok`"},
      {R"(["daemon_update_ack"])",
       "refused: invalid length 1, expected struct variant ServerMessage::DaemonUpdateAck with 3 elements"},
      {R"(["daemon_update_ack",null,true])",
       "refused: invalid length 2, expected struct variant ServerMessage::DaemonUpdateAck with 3 elements"},
      {R"(["tunnel_setup_ack",true])",
       "refused: invalid length 1, expected struct variant ServerMessage::TunnelSetupAck with 2 elements"},
      // node_claim: only node_id may be null, and its element must still be there.
      {R"({"type":"node_claim","node_name":"n","endpoint_id":"e","account":"*","issued_at":-5,"signature":"s"})",
       R"({"type":"node_claim","node_id":null,"node_name":"n","endpoint_id":"e","account":"*","issued_at":-5,)"
       R"("signature":"s"})"},
      {R"({"type":"node_claim","node_id":"67E55044-10B1-426F-9247-BB680E5FE0C8","node_name":"n","endpoint_id":"e",)"
       R"("account":"a","issued_at":1,"signature":"s"})",
       R"({"type":"node_claim","node_id":"$1","node_name":"n","endpoint_id":"e","account":"a","issued_at":1,)"
       R"("signature":"s"})"},
      {R"({"type":"node_claim","node_id":"","node_name":"n","endpoint_id":"e","account":"a","issued_at":1,)"
       R"("signature":"s"})",
       "refused: UUID parsing failed: invalid length: found 0"},
      {R"({"type":"node_claim","node_name":"n","endpoint_id":"e","account":"a","issued_at":1.5,"signature":"s"})",
       "refused: invalid type: floating point `1.5`, expected i64"},
      {R"({"type":"node_claim","node_name":"n","endpoint_id":"e","account":"a","issued_at":9223372036854775808,)"
       R"("signature":"s"})",
       "refused: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"node_claim","endpoint_id":"e","account":"a","issued_at":1})", "refused: missing field `node_name`"},
      {R"(["node_claim",null,"n","e","a",1])",
       "refused: invalid length 5, expected struct variant ServerMessage::NodeClaim with 6 elements"},
      {R"(["node_claim","n","e","a",1,"s"])", "refused: UUID parsing failed: invalid character: found `n` at 0"},
      // The release notice: only the build date has a default, and it is a plain string.
      {R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"2","daemon_version":"1"})",
       R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"2","manifest_build_date":"",)"
       R"("daemon_version":"1"})"},
      {R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"2","manifest_build_date":null,)"
       R"("daemon_version":"1"})",
       "refused: invalid type: null, expected a string"},
      {R"(["remote_update_available","u","2"])",
       "refused: invalid length 3, expected struct variant ServerMessage::RemoteUpdateAvailable with 4 elements"},
      {R"(["remote_update_available","u"])",
       "refused: invalid length 1, expected struct variant ServerMessage::RemoteUpdateAvailable with 4 elements"},
      {R"({"type":"remote_update_settings"})", "refused: missing field `settings`"},
      {R"({"type":"cluster_preferences"})", "refused: missing field `preferences`"},
      {R"(["remote_update_settings"])",
       "refused: invalid length 0, expected struct variant ServerMessage::RemoteUpdateSettings with 1 element"},
      {R"(["cluster_preferences"])",
       "refused: invalid length 0, expected struct variant ServerMessage::ClusterPreferences with 1 element"},
      {R"({"type":"remote_update_settings","settings":{}})",
       R"({"type":"remote_update_settings","settings":{"manifest_url":null,"token":null,"auto_check":true,)"
       R"("interval_secs":21600,"auto_install":true,"fetch_flags":true,"flags_interval_secs":900}})"},
      {R"({"type":"feature_flags","flags":[],"cluster":{}})",
       R"({"type":"feature_flags","flags":[],"cluster":{"early_access":false,"overrides":{},"updated_at":0}})"},
      {R"({"type":"feature_flags","flags":null,"cluster":{}})", "refused: invalid type: null, expected a sequence"},
      {R"(["feature_flags",[]])",
       "refused: invalid length 1, expected struct variant ServerMessage::FeatureFlags with 2 elements"},
      {R"({"type":"members","config":{}})", R"({"type":"members","config":{"members":[],"updated_at":0}})"},
      {R"({"type":"members"})", "refused: missing field `config`"},
  });
}

TEST(ServerNodeAdmin, ClientBuildsTerminalsAndNodeCommands) {
  const std::string piece =
      R"("platform":"linux-x64","version":"1","sha256":"ab","filename":"f","total_size":3,"offset":0)";
  auto chunk = [&](std::string_view kind, std::string_view data, std::string_view last = "true") {
    return R"({"type":"client_artifact_chunk","kind":)" + std::string(kind) + "," + piece + R"(,"data":)" +
           std::string(data) + R"(,"last":)" + std::string(last) + "}";
  };
  expect_outcomes({
      // One, two and three bytes give four characters with two, one and no "=".
      {chunk(R"("cli")", R"("AA==")"), chunk(R"("cli")", R"("AA==")")},
      {chunk(R"("cli")", R"("AAE=")"), chunk(R"("cli")", R"("AAE=")")},
      {chunk(R"("android_apk")", R"("AAEC")"), chunk(R"("android_apk")", R"("AAEC")")},
      {chunk(R"({"app_installer":null})", R"("")"), chunk(R"("app_installer")", R"("")")},
      {chunk(R"("CLI")", R"("")"), "refused: unknown variant `CLI`, expected one of `cli`, `app_installer`, `android_apk`"},
      {chunk(R"("app")", R"("")"), "refused: unknown variant `app`, expected one of `cli`, `app_installer`, `android_apk`"},
      {chunk(R"("cli")", R"("AAE")"), "refused: Invalid padding"},
      {chunk(R"("cli")", R"("AA\nA")"), "refused: Invalid symbol 10, offset 2."},
      {chunk(R"("cli")", R"([0,1])"), "refused: invalid type: sequence, expected a string"},
      {chunk(R"("cli")", R"("")", "1"), "refused: invalid type: integer `1`, expected a boolean"},
      {chunk(R"("cli")", R"("")", R"("true")"), R"(refused: invalid type: string "true", expected a boolean)"},
      {chunk(R"("cli")", R"("")", "null"), "refused: invalid type: null, expected a boolean"},
      {R"({"type":"client_artifact_chunk","platform":"p","version":"1","sha256":"ab","filename":"f","total_size":3,)"
       R"("offset":0,"data":"","last":true})",
       "refused: missing field `kind`"},
      {R"({"type":"client_artifact_chunk","kind":"cli","platform":"p","version":"1","sha256":"ab","filename":"f",)"
       R"("total_size":18446744073709551615,"offset":-1,"data":"","last":true})",
       "refused: invalid value: integer `-1`, expected u64"},
      {R"(["client_artifact_chunk","cli","p","1","ab","f",3,0,""])",
       "refused: invalid length 8, expected struct variant ServerMessage::ClientArtifactChunk with 9 elements"},
      {R"({"type":"client_artifact_list","entries":[]})", R"({"type":"client_artifact_list","entries":[]})"},
      {R"({"type":"client_artifact_error","kind":"cli","platform":"p","message":"the artifact transfer was interrupted; try again"})",
       R"({"type":"client_artifact_error","kind":"cli","platform":"p","message":"the artifact transfer was interrupted; try again"})"},
      {R"({"type":"terminal_opened"})", "refused: missing field `session`"},
      {R"({"type":"node_command_started","node_id":"n"})", "refused: missing field `command_name`"},
      {R"({"type":"node_command_error","node_id":"n","command_name":"c","message":null})",
       "refused: invalid type: null, expected a string"},
  });
}

TEST(ServerTeams, LifecycleMessagesAndDelivery) {
  EXPECT_EQ(written_key(with_team(R"({"type":"team_created","team":)", "}"), "leader_session"), "null");
  EXPECT_EQ(written_key(with_team(R"({"type":"team_created","leader_session":null,"team":)", "}"), "leader_session"),
            "null");
  EXPECT_EQ(written_key(with_team(R"(["team_created",)", "]"), "leader_session"), "null");
  EXPECT_EQ(written_key(with_team(R"(["team_created",)", ",{}]"), "leader_session"),
            "refused: missing field `id`");
  expect_outcomes({
      {with_team(R"({"type":"worker_spawned","team":)", "}"), "refused: missing field `worker_session`"},
      {with_team(R"({"type":"worker_spawned","team":)", R"(,"worker_session":null})"),
       "refused: invalid type: null, expected struct SessionInfo"},
      {R"({"type":"team_list","teams":[]})", R"({"type":"team_list","teams":[]})"},
      {R"({"type":"team_list","teams":null})", "refused: invalid type: null, expected a sequence"},
      {R"(["team_list"])", "refused: invalid length 0, expected struct variant ServerMessage::TeamList with 1 element"},
      {R"({"type":"team_message_delivery","team_id":"$1","message_id":"$2","delivered":["$1","x"],"undelivered":[]})",
       "refused: UUID parsing failed: invalid character: found `x` at 0"},
      {R"(["team_message_delivery","$1","$2",[]])",
       "refused: invalid length 3, expected struct variant ServerMessage::TeamMessageDelivery with 4 elements"},
      {R"({"type":"team_deleted","team_id":"$1","team":{"deep":[[[]]]}})", R"({"type":"team_deleted","team_id":"$1"})"},
      {R"({"type":"team_message_history","team_id":"$1","messages":[]})",
       R"({"type":"team_message_history","team_id":"$1","messages":[]})"},
      {R"({"type":"team_message","team_id":"$1"})", "refused: missing field `message`"},
  });
}

TEST(ServerTeams, WorkerResultsHandoffsAssignmentsAndRosters) {
  expect_outcomes({
      // An absent source is "explicit"; null is refused here, but not in a hand-off.
      {R"({"type":"worker_result_received","team_id":"$1","worker_session_id":"$2","reported_count":1,"total_workers":2})",
       R"({"type":"worker_result_received","team_id":"$1","worker_session_id":"$2","success":null,"result":null,)"
       R"("reported_via":"explicit","reported_count":1,"total_workers":2})"},
      {R"({"type":"worker_result_received","team_id":"$1","worker_session_id":"$2","reported_via":null,)"
       R"("reported_count":1,"total_workers":2})",
       "refused: invalid type: null, expected string or map"},
      {R"({"type":"worker_result_received","team_id":"$1","worker_session_id":"$2","reported_via":"Explicit",)"
       R"("reported_count":1,"total_workers":2})",
       "refused: unknown variant `Explicit`, expected `explicit` or `stop_hook_fallback`"},
      {R"({"type":"worker_result_received","team_id":"$1","worker_session_id":"$2","success":true,)"
       R"("reported_via":{"stop_hook_fallback":{}},"reported_count":1,"total_workers":2})",
       R"({"type":"worker_result_received","team_id":"$1","worker_session_id":"$2","success":true,"result":null,)"
       R"("reported_via":"stop_hook_fallback","reported_count":1,"total_workers":2})"},
      {R"({"type":"worker_result_received","team_id":"$1","worker_session_id":"$2","reported_count":-1,"total_workers":2})",
       "refused: invalid value: integer `-1`, expected usize"},
      {R"({"type":"worker_result_received","team_id":"$1","worker_session_id":"$2","reported_count":2.5,"total_workers":2})",
       "refused: invalid type: floating point `2.5`, expected usize"},
      {R"({"type":"worker_result_received","team_id":"$1","worker_session_id":"$2","total_workers":2})",
       "refused: missing field `reported_count`"},
      {R"(["worker_result_received","$1","$2"])",
       "refused: invalid length 5, expected struct variant ServerMessage::WorkerResultReceived with 7 elements"},
      {R"(["worker_result_received","$1","$2",null,null,"explicit",1])",
       "refused: invalid length 6, expected struct variant ServerMessage::WorkerResultReceived with 7 elements"},
      {R"({"type":"handoff_result","team_id":"$1","worker_session_id":"$2","reported_via":null,"completed":true})",
       R"({"type":"handoff_result","team_id":"$1","worker_session_id":"$2","success":null,"result":null,)"
       R"("reported_via":null,"completed":true,"wait_id":null})"},
      {R"({"type":"handoff_result","team_id":"$1","worker_session_id":"$2","success":true,"result":"r"})",
       "refused: missing field `completed`"},
      {R"(["handoff_result","$1","$2",true,"r","explicit"])",
       "refused: invalid length 5, expected struct variant ServerMessage::HandoffResult with 7 elements"},
      {R"(["handoff_result","$1","$2",null,null,null,false])",
       R"({"type":"handoff_result","team_id":"$1","worker_session_id":"$2","success":null,"result":null,)"
       R"("reported_via":null,"completed":false,"wait_id":null})"},
      {R"({"type":"worker_assigned","team_id":"$1"})",
       R"({"type":"worker_assigned","team_id":"$1","worker_session_id":null,"queued":false,"queue_position":null,)"
       R"("assignment_id":null})"},
      {R"(["worker_assigned","$1",null,true,1])",
       R"({"type":"worker_assigned","team_id":"$1","worker_session_id":null,"queued":true,"queue_position":1,)"
       R"("assignment_id":null})"},
      {R"({"type":"worker_assigned","team_id":"$1","queued":null})", "refused: invalid type: null, expected a boolean"},
      {R"(["worker_assigned"])",
       "refused: invalid length 0, expected struct variant ServerMessage::WorkerAssigned with 5 elements"},
      {R"({"type":"team_leader_refresh_scheduled","team_id":"$1","leader_session_id":"$2","delay_ms":5000})",
       R"({"type":"team_leader_refresh_scheduled","team_id":"$1","leader_session_id":"$2","delay_ms":5000})"},
      {R"({"type":"team_leader_refresh_scheduled","team_id":"$1","leader_session_id":"$2"})",
       "refused: missing field `delay_ms`"},
      {R"({"type":"team_roster","team_id":"$1","members":[]})",
       R"({"type":"team_roster","team_id":"$1","members":[],"queued_assignments":[]})"},
      {R"(["team_roster","$1",[]])", R"({"type":"team_roster","team_id":"$1","members":[],"queued_assignments":[]})"},
      {R"({"type":"team_roster","team_id":"$1","members":[],"queued_assignments":null})",
       "refused: invalid type: null, expected a sequence"},
      {R"(["team_roster","$1"])",
       "refused: invalid length 1, expected struct variant ServerMessage::TeamRoster with 3 elements"},
  });
}

TEST(ServerTeams, ModelListsMergesWaitsAndInboxes) {
  expect_outcomes({
      // Empty defaults and no error are left out; provider and node are always there.
      {R"({"type":"agent_model_list","models":[],"fetched_at":"2026-10-08T09:14:03Z"})",
       R"({"type":"agent_model_list","provider":null,"node_id":null,"models":[],"fetched_at":"2026-10-08T09:14:03Z"})"},
      {R"({"type":"agent_model_list","provider":null,"models":[],"defaults":[],"fetched_at":"2026-10-08T11:14:03+02:00",)"
       R"("error":null})",
       R"({"type":"agent_model_list","provider":null,"node_id":null,"models":[],"fetched_at":"2026-10-08T09:14:03Z"})"},
      {R"({"type":"agent_model_list","models":[],"defaults":null,"fetched_at":"2026-10-08T09:14:03Z"})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"type":"agent_model_list","models":[],"fetched_at":5})",
       "refused: invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"({"type":"agent_model_list","models":[],"fetched_at":"2026-10-08"})", "refused: premature end of input"},
      {R"({"type":"agent_model_list","models":[],"fetched_at":"2026-10-08 09:14:03utc"})",
       R"({"type":"agent_model_list","provider":null,"node_id":null,"models":[],"fetched_at":"2026-10-08T09:14:03Z"})"},
      {R"({"type":"agent_model_list","models":[],"fetched_at":"2026-10-08T09:14:03+24:00"})",
       "refused: input is out of range"},
      {R"({"type":"agent_model_list","models":[],"fetched_at":"2026-10-08T09:14:03Zx"})", "refused: trailing input"},
      {R"({"type":"agent_model_list","models":[],"fetched_at":"2026-10-08X09:14:03Z"})",
       "refused: input contains invalid characters"},
      {R"(["agent_model_list"])",
       "refused: invalid length 2, expected struct variant ServerMessage::AgentModelList with 6 elements"},
      {R"(["agent_model_list","claude","n",[]])",
       "refused: invalid length 4, expected struct variant ServerMessage::AgentModelList with 6 elements"},
      {R"(["agent_model_list","claude","n",[],[],"2026-10-08t09:14:03Z"])",
       R"({"type":"agent_model_list","provider":"claude","node_id":"n","models":[],"fetched_at":"2026-10-08T09:14:03Z"})"},
      {R"({"type":"team_merge_result","team_id":"$1","target_branch":"main","dry_run":false,"entries":[]})",
       R"({"type":"team_merge_result","team_id":"$1","target_branch":"main","dry_run":false,"entries":[]})"},
      {R"({"type":"team_merge_result","team_id":"$1","target_branch":"main","dry_run":false,"entries":null})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"type":"team_merge_result","team_id":"$1","target_branch":"main","dry_run":"true","entries":[]})",
       R"(refused: invalid type: string "true", expected a boolean)"},
      {R"({"type":"team_wait_result","team_id":"$1","completed_workers":[],"pending_workers":["$2"],"timed_out":true})",
       R"({"type":"team_wait_result","team_id":"$1","completed_workers":[],"pending_workers":["$2"],"timed_out":true,)"
       R"("wait_id":null})"},
      {R"(["team_wait_result","$1",[],[],false])",
       R"({"type":"team_wait_result","team_id":"$1","completed_workers":[],"pending_workers":[],"timed_out":false,)"
       R"("wait_id":null})"},
      {R"(["team_wait_result","$1",[],[],true,"$2"])",
       R"({"type":"team_wait_result","team_id":"$1","completed_workers":[],"pending_workers":[],"timed_out":true,)"
       R"("wait_id":"$2"})"},
      {R"(["team_wait_result","$1",[],[]])",
       "refused: invalid length 3, expected struct variant ServerMessage::TeamWaitResult with 5 elements"},
      {R"(["team_wait_result","$1",[],[],true,"$2",1])", "refused: invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"team_wait_result","team_id":"$1","completed_workers":[],"pending_workers":["$2","no"],"timed_out":true})",
       "refused: UUID parsing failed: invalid character: found `n` at 0"},
      {R"({"type":"team_inbox","team_id":"$1","session_id":"$2","messages":[],"next_seq":7})",
       R"({"type":"team_inbox","team_id":"$1","session_id":"$2","messages":[],"next_seq":7})"},
      {R"({"type":"team_inbox","team_id":"$1","session_id":"$2","messages":[],"next_seq":-1})",
       "refused: invalid value: integer `-1`, expected u64"},
      {R"({"type":"team_inbox","team_id":"$1","session_id":"$2","messages":[],"next_seq":1.0})",
       "refused: invalid type: floating point `1.0`, expected u64"},
      {R"(["team_inbox","$1","$2",[]])",
       "refused: invalid length 3, expected struct variant ServerMessage::TeamInbox with 4 elements"},
  });
}

TEST(ServerNodeInspection, ProcessesUsersScansHistoryAndControllers) {
  expect_outcomes({
      {R"({"type":"process_list","processes":null})", "refused: invalid type: null, expected a sequence"},
      {R"({"type":"process_list","processes":[]})", R"({"type":"process_list","processes":[]})"},
      {R"({"type":"local_addresses","addresses":["a",1]})", "refused: invalid type: integer `1`, expected a string"},
      {R"({"type":"os_user_list","node_id":"standalone","users":[]})",
       R"({"type":"os_user_list","node_id":"standalone","users":[]})"},
      {R"({"type":"node_metrics_history","node_id":"standalone","samples":[]})",
       "refused: UUID parsing failed: invalid character: found `s` at 0"},
      {R"({"type":"node_metrics_history","node_id":"$1","samples":[]})",
       R"({"type":"node_metrics_history","node_id":"$1","samples":[]})"},
      {R"({"type":"discovered_nodes","nodes":[]})", R"({"type":"discovered_nodes","nodes":[],"message":null})"},
      {R"(["discovered_nodes",[]])", R"({"type":"discovered_nodes","nodes":[],"message":null})"},
      {R"(["discovered_nodes"])",
       "refused: invalid length 0, expected struct variant ServerMessage::DiscoveredNodes with 2 elements"},
      // No controllers (every node may) differs from an empty list; the zone is left out.
      {R"({"type":"node_controllers","node_id":"$1"})",
       R"({"type":"node_controllers","node_id":"$1","controllers":null})"},
      {R"(["node_controllers","$1",null])", R"({"type":"node_controllers","node_id":"$1","controllers":null})"},
      {R"({"type":"node_controllers","node_id":"$1","controllers":[]})",
       R"({"type":"node_controllers","node_id":"$1","controllers":[]})"},
      {R"(["node_controllers","$1"])",
       "refused: invalid length 1, expected struct variant ServerMessage::NodeControllers with 3 elements"},
      {R"({"type":"node_controllers","node_id":"$1","controllers":["x"]})",
       "refused: UUID parsing failed: invalid character: found `x` at 0"},
  });
}

TEST(ServerNodeInspection, SessionHistoryAndPages) {
  const std::string bare =
      R"({"type":"session_history","session_id":"$1","request_id":"$2","snapshot_cols":null,"snapshot_rows":null,)"
      R"("last_seq":0,"lines":[],"more":false,"total_rows":null,"start_row":null,"generation":null,)"
      R"("terminal_modes":null})";
  expect_outcomes({
      {R"({"type":"session_history","session_id":"$1","request_id":"$2","lines":[]})", bare},
      {bare, bare},
      {R"(["session_history","$1","$2",null,null,0,[],false,null,null,null,null])", bare},
      {R"({"type":"session_history","session_id":"$1","request_id":"$2"})", "refused: missing field `lines`"},
      {R"({"type":"session_history","request_id":"$2"})", "refused: missing field `session_id`"},
      {R"({"type":"session_history","session_id":"$1","request_id":"$2","lines":[],"more":null})",
       "refused: invalid type: null, expected a boolean"},
      {R"({"type":"session_history","session_id":"$1","request_id":"$2","lines":[],"last_seq":null})",
       "refused: invalid type: null, expected u64"},
      {R"({"type":"session_history","session_id":"$1","request_id":"$2","lines":[],"snapshot_cols":65536})",
       "refused: invalid value: integer `65536`, expected u16"},
      {R"({"type":"session_history","session_id":"$1","request_id":"$2","lines":[],"snapshot_cols":-1})",
       "refused: invalid value: integer `-1`, expected u16"},
      {R"({"type":"session_history","session_id":"$1","request_id":"$2","lines":[],"snapshot_cols":80.0})",
       "refused: invalid type: floating point `80.0`, expected u16"},
      {R"({"type":"session_history","session_id":"$1","request_id":"$2","lines":["a",null]})",
       "refused: invalid type: null, expected a string"},
      {R"({"type":"session_history","session_id":"$1","request_id":"$2","lines":[],"terminal_modes":null,)"
       R"("terminal_modes":"x"})",
       "refused: duplicate field `terminal_modes`"},
      {R"({"type":"session_history","session_id":"$1","request_id":"$2","lines":[],"x":{"y":[1,{}]}})", bare},
      {R"(["session_history","$1","$2",null,null,0,[],false,null,null,null])",
       "refused: invalid length 10, expected struct variant ServerMessage::SessionHistory with 11 elements"},
      {R"({"type":"session_history_page","session_id":"$1","generation":18446744073709551615,"start_row":0,)"
       R"("total_rows":9,"lines":[],"stale":true})",
       R"({"type":"session_history_page","session_id":"$1","generation":18446744073709551615,"start_row":0,)"
       R"("total_rows":9,"lines":[],"stale":true})"},
      {R"(["session_history_page","$1",1,0,9,[]])",
       "refused: invalid length 5, expected struct variant ServerMessage::SessionHistoryPage with 6 elements"},
      {R"(["session_history_page","$1",1,0,9,[],false,1])", "refused: invalid length 7, expected 6 elements in sequence"},
      {R"({"type":"session_history_page","session_id":"$1","generation":1.5,"start_row":0,"total_rows":9,"lines":[],)"
       R"("stale":true})",
       "refused: invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"session_history_page","session_id":"$1","generation":1,"start_row":0,"total_rows":9,"lines":[]})",
       "refused: missing field `stale`"},
  });
}

TEST(ServerDiagnostics, ExportLogsAndTheAppRelay) {
  expect_outcomes({
      {R"({"type":"session_export","session_id":"$1","filename":"session_2024-01-02.txt","content":""})",
       R"({"type":"session_export","session_id":"$1","filename":"session_2024-01-02.txt","content":""})"},
      {R"j({"type":"daemon_log","node_id":"standalone","lines":["(no log file found)"]})j",
       R"j({"type":"daemon_log","node_id":"standalone","lines":["(no log file found)"]})j"},
      {R"({"type":"daemon_log","node_id":"n","lines":[1]})", "refused: invalid type: integer `1`, expected a string"},
      {R"({"type":"client_list","clients":[]})", R"({"type":"client_list","clients":[]})"},
      // The relay's answers carry an error only when there is one.
      {R"({"type":"app_log","client_id":"c"})", R"({"type":"app_log","client_id":"c","lines":[]})"},
      {R"(["app_log","c"])", R"({"type":"app_log","client_id":"c","lines":[]})"},
      {R"(["app_log","c",["a","b"]])", R"({"type":"app_log","client_id":"c","lines":["a","b"]})"},
      {R"({"type":"app_log","client_id":"c","lines":null})", "refused: invalid type: null, expected a sequence"},
      {R"({"type":"app_log","client_id":"c","error":null})", R"({"type":"app_log","client_id":"c","lines":[]})"},
      {R"(["app_log"])", "refused: invalid length 0, expected struct variant ServerMessage::AppLog with 3 elements"},
      {R"({"type":"frontend_diagnostics","client_id":"c","error":"no client connected"})",
       R"({"type":"frontend_diagnostics","client_id":"c","lines":[],"error":"no client connected"})"},
      {R"({"type":"frontend_diagnostics","client_id":"c","lines":null})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"type":"app_perf","client_id":"c"})", R"({"type":"app_perf","client_id":"c"})"},
      {R"({"type":"app_perf","client_id":"c","json":"{\"a\": [1]}"})",
       R"({"type":"app_perf","client_id":"c","json":"{\"a\": [1]}"})"},
      {R"({"type":"app_perf","client_id":"c","json":{"a":[1]}})", "refused: invalid type: map, expected a string"},
      // The daemon's cap of 20000 lines is not the reader's business.
      {R"({"type":"app_log_request","request_id":"$1","lines":30000})",
       R"({"type":"app_log_request","request_id":"$1","lines":30000})"},
      {R"({"type":"app_log_request","request_id":"$1","lines":4294967296})",
       "refused: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"frontend_diagnostics_request","request_id":"$1"})",
       R"({"type":"frontend_diagnostics_request","request_id":"$1","lines":null})"},
      {R"({"type":"app_perf_request","request_id":"$1","action":{"stop":null}})",
       R"({"type":"app_perf_request","request_id":"$1","action":"stop","minutes":null})"},
      {R"({"type":"app_perf_request","request_id":"$1","action":"pause"})",
       "refused: unknown variant `pause`, expected one of `start`, `stop`, `status`, `report`"},
      {R"({"type":"app_perf_request","request_id":"$1","action":1})",
       "refused: invalid type: integer `1`, expected string or map"},
      {R"(["app_perf_request","$1"])",
       "refused: invalid length 1, expected struct variant ServerMessage::AppPerfRequest with 3 elements"},
      {R"(["app_perf_request","$1","status"])",
       R"({"type":"app_perf_request","request_id":"$1","action":"status","minutes":null})"},
      {R"({"type":"app_perf_request","request_id":"x","action":"start","minutes":5})",
       "refused: UUID parsing failed: invalid character: found `x` at 0"},
      // The leader change: only the term is required.
      {R"({"type":"leader_changed","term":0})",
       R"({"type":"leader_changed","leader_id":null,"leader_address":null,"term":0})"},
      {R"({"type":"leader_changed","term":-1})", "refused: invalid value: integer `-1`, expected u64"},
      {R"({"type":"leader_changed","term":1.5})", "refused: invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"leader_changed"})", "refused: missing field `term`"},
      {R"(["leader_changed",null])",
       "refused: invalid length 2, expected struct variant ServerMessage::LeaderChanged with 3 elements"},
  });
}

}  // namespace
}  // namespace wendro::protocoltest
