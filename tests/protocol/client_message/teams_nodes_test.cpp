// Team, node, log and diagnostics requests: the "extra_args" alias, defaults that are not
// false, positional forms, node ids read as text or as UUIDs, and fields left out when absent.

#include "support.hpp"

namespace wendro::clientmsgtest {
namespace {

// Held as a std::string because the cases join it to raw literals with +, which two character
// arrays cannot do. Where fmt builds the text, kId is passed directly.
const std::string kIdText(kId);

// Builds a request object around kId. The text in rest has to start with its own comma and leave
// out the closing brace, because the format string supplies that brace: on_team("get_team",
// R"(,"x":1)") ends in ,"x":1} after the team id. Without rest the object holds just type and
// team_id. The doubled braces are how fmt writes literal ones.
std::string on_team(std::string_view type, std::string_view rest = "") {
  return fmt::format(R"({{"type":"{}","team_id":"{}"{}}})", type, kId, rest);
}

// Each case pairs a request with the text it is written back as, or with "refused: " and the
// reason. In the array form the tag comes first and is not counted, so ["spawn_worker", id] is
// refused for length 1. Too few elements and too many are worded differently: the first names the
// struct variant, the second speaks of elements "in sequence", as for get_team with one value more
// than it takes.
TEST(TeamAndNodeRequests, Teams) {
  // Left without its closing brace so that each case can add keys before closing the object.
  const std::string create = R"({"type":"create_team","name":"t","working_dir":"/w")";
  // The written form when the optional keys are absent: they appear as null, but headless is a
  // plain boolean and becomes false, which is why "headless":null is refused below.
  const std::string created = create + R"(,"arguments":null,"project_id":null,"agent":null,"headless":false,)"
                                       R"("permission_mode":null,"node_id":null,"origin":null})";
  // The second case swaps one key of created: ,"arguments":null is 17 characters, so
  // substr(create.size() + 17) resumes at ,"project_id". Renaming that key or changing its default
  // means changing the 17. Giving both names of the field is refused as a duplicate, even with two
  // empty arrays. A default stands in for a missing key, not for null: team_merge without dry_run
  // is written with true, while "dry_run":null is refused, and reported_via does the same with
  // "explicit".
  expect_cases({
      {create + "}", created},
      {create + R"(,"extra_args":["-x"]})", create + R"(,"arguments":["-x"])" + created.substr(create.size() + 17)},
      {create + R"(,"arguments":[],"extra_args":[]})", "refused: duplicate field `arguments`"},
      {create + R"(,"headless":null})", "refused: invalid type: null, expected a boolean"},
      {create + R"(,"permission_mode":"yolo"})",
       "refused: unknown variant `yolo`, expected one of `bypass`, `accept_edits`, `plan`"},
      {R"(["spawn_worker",")" + kIdText + R"("])",
       "refused: invalid length 1, expected struct variant ClientMessage::SpawnWorker with 8 elements"},
      {R"({"type":"spawn_worker","working_dir":"/w"})", "refused: missing field `team_id`"},
      {R"(["update_team"])", "refused: invalid length 0, expected struct variant ClientMessage::UpdateTeam with 6 elements"},
      {R"(["relay_team_message",")" + kIdText + R"(",")" + kIdText + R"(",null])",
       "refused: invalid length 3, expected struct variant ClientMessage::RelayTeamMessage with 4 elements"},
      {on_team("relay_team_message", R"(,"from_session_id":")" + kIdText + R"(","payload":{})"),
       "refused: invalid type: map, expected a string"},
      {on_team("get_team", R"(,"x":1)"), on_team("get_team")},
      {R"(["get_team",")" + kIdText + R"(",1])", "refused: invalid length 2, expected 1 element in sequence"},
      {on_team("get_team_inbox", R"(,"session_id":")" + kIdText + R"(","since_seq":-1)"),
       "refused: invalid value: integer `-1`, expected u64"},
      {on_team("report_worker_result", R"(,"worker_session_id":")" + kIdText + "\""),
       on_team("report_worker_result",
               R"(,"worker_session_id":")" + kIdText + R"(","success":null,"result":null,"reported_via":"explicit")")},
      {on_team("report_worker_result", R"(,"worker_session_id":")" + kIdText + R"(","reported_via":null)"),
       "refused: invalid type: null, expected string or map"},
      {R"(["handoff",")" + kIdText + R"(","w","/w"])",
       "refused: invalid length 3, expected struct variant ClientMessage::Handoff with 9 elements"},
      {R"(["assign",")" + kIdText + R"(",null,null,"p",null,null,null,null,1])",
       "refused: invalid length 9, expected 8 elements in sequence"},
      {on_team("team_merge"), on_team("team_merge", R"(,"worker_session_ids":null,"target_branch":null,"dry_run":true)")},
      {on_team("team_merge", R"(,"dry_run":null)"), "refused: invalid type: null, expected a boolean"},
      {on_team("team_wait", R"(,"for_session_ids":")" + kIdText + "\""),
       "refused: invalid type: string \"" + kIdText + "\", expected a sequence"},
  });
}

// The length in an array refusal is the position of the first absent element that has no default,
// so it can exceed the number of values given. get_session_history_page gets one value after its
// tag and is refused for length 2: element 1 can be filled in, element 2 cannot.
// set_node_controllers gets none and is refused for length 1, though its object form accepts both
// keys missing.
TEST(TeamAndNodeRequests, NodesHistoryAndSettings) {
  // Stops right after "remote_port": so that each case supplies the number and the rest of the
  // object.
  const std::string adopt = R"({"type":"adopt_node","remote_ip":"10.0.0.2","remote_port":)";
  // 65536 is one above the largest u16. The kind key selects the shape of the credential: without
  // it the code alone is refused, and with "token" the key token becomes required. UUID parsing
  // reports the first bad character, so "r", "laptop" and "x" all fail at index 0, the last of
  // them as a value inside the nodes map. An empty array does not pass for an empty map, as
  // "nodes":[] shows.
  expect_cases({
      {adopt + R"(65536,"credential":{"kind":"pairing_code","code":"c"}})",
       "refused: invalid value: integer `65536`, expected u16"},
      {adopt + R"(1,"credential":{"code":"c"}})", "refused: missing field `kind`"},
      {adopt + R"(1,"credential":{"kind":"token"}})", "refused: missing field `token`"},
      {R"(["adopt_node","10.0.0.2",1])",
       "refused: invalid length 2, expected struct variant ClientMessage::AdoptNode with 6 elements"},
      {R"({"type":"list_agent_models","refresh":null})", "refused: invalid type: null, expected a boolean"},
      {R"(["list_agent_models",null,false,null,null])", "refused: invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"get_session_history","session_id":")" + kIdText + R"(","request_id":"r"})",
       "refused: UUID parsing failed: invalid character: found `r` at 0"},
      {R"({"type":"get_session_history","session_id":")" + kIdText + R"(","request_id":")" + kIdText + R"(","limit":-1})",
       "refused: invalid value: integer `-1`, expected usize"},
      {R"(["get_session_history_page",")" + kIdText + R"("])",
       "refused: invalid length 2, expected struct variant ClientMessage::GetSessionHistoryPage with 5 elements"},
      {R"({"type":"get_node_metrics_history","node_id":null})", "refused: invalid type: null, expected a formatted UUID string"},
      {R"({"type":"get_node_controllers"})", R"({"type":"get_node_controllers","node_id":null})"},
      {R"({"type":"set_node_controllers"})", R"({"type":"set_node_controllers","node_id":null,"controllers":null})"},
      {R"(["set_node_controllers"])",
       "refused: invalid length 1, expected struct variant ClientMessage::SetNodeControllers with 2 elements"},
      {R"({"type":"run_node_command","node_id":"laptop","command_name":"b"})", ""},
      {R"({"type":"update_node_defaults","node_id":"laptop"})", "refused: UUID parsing failed: invalid character: found `l` at 0"},
      {R"({"type":"update_node_commands","node_id":")" + kIdText + R"(","commands":null})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"type":"set_trust_zones","zones":[],"nodes":[]})", "refused: invalid type: sequence, expected a map"},
      {R"({"type":"set_trust_zones","zones":[],"nodes":{")" + kIdText + R"(":"x"}})",
       "refused: UUID parsing failed: invalid character: found `x` at 0"},
  });
}

TEST(TeamAndNodeRequests, LogsAndDiagnostics) {
  // 4294967296 is 2 to the power 32, one above the largest u32. A missing lines key is written as
  // null for the two log requests but as an empty array for app_log_response, which refuses null.
  // An action without data may also come as an object with one null member: {"report":null} is
  // written back as "report". Variant names are case-sensitive, so "Start" is unknown.
  expect_cases({
      {R"(["get_daemon_log"])", R"({"type":"get_daemon_log","lines":null,"node_id":null})"},
      {R"({"type":"get_daemon_log","lines":4294967296})", "refused: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"list_connected_clients"})", ""},
      {R"({"type":"list_connected_clients","node_id":"laptop"})", "refused: UUID parsing failed: invalid character: found `l` at 0"},
      {R"(["get_app_log","c1"])", R"({"type":"get_app_log","client_id":"c1","lines":null})"},
      {R"({"type":"get_app_log","client_id":7})", "refused: invalid type: integer `7`, expected a string"},
      {R"({"type":"app_log_response","request_id":")" + kIdText + R"("})",
       R"({"type":"app_log_response","request_id":")" + kIdText + R"(","lines":[]})"},
      {R"({"type":"app_log_response","request_id":")" + kIdText + R"(","lines":null})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"type":"app_perf","client_id":"c","action":"Start"})",
       "refused: unknown variant `Start`, expected one of `start`, `stop`, `status`, `report`"},
      {R"({"type":"app_perf","client_id":"c","action":{"report":null}})", R"({"type":"app_perf","client_id":"c","action":"report"})"},
      {R"(["app_perf","c"])", "refused: invalid length 1, expected struct variant ClientMessage::AppPerf with 4 elements"},
      {R"({"type":"app_perf_response","request_id":")" + kIdText + R"("})", ""},
      {R"({"type":"download_client_artifact","kind":"daemon","platform":"p"})",
       "refused: unknown variant `daemon`, expected one of `cli`, `app_installer`, `android_apk`"},
      {R"({"type":"get_session_activity","session_id":")" + kIdText + R"(","request_id":"any text"})", ""},
      {R"({"type":"keepalive","x":1})", R"({"type":"keepalive"})"},
  });
  // The whole debug text is compared, so the test fails if the token's value s3cret ever shows up
  // in it. The other fields print as they are, absent ones as None, and a field added to AdoptNode
  // has to be added here too.
  EXPECT_EQ(debug_of(R"({"type":"adopt_node","remote_ip":"h","remote_port":1,"credential":{"kind":"token","token":"s3cret"}})"),
            "AdoptNode { remote_ip: \"h\", remote_port: 1, credential: Token { token: <redacted> }, expected_identity: None, "
            "our_advertise_address: None, display_name: None }");
  // A request without fields prints as its bare name, with no braces.
  EXPECT_EQ(debug_of(R"({"type":"keepalive"})"), "Keepalive");
}

}  // namespace
}  // namespace wendro::clientmsgtest
