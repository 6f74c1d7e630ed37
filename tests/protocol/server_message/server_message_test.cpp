// Server messages: every declared kind written back as it was read from populated values, the
// keys written as null or left out per kind, the readers' refusals, and the credentials that the
// debug form never shows.

#include <fstream>
#include <set>

#include <fmt/format.h>

#include "protocol/message_set/message_set.hpp"
#include "protocol/server_message/server_message.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

TEST(ServerRoundTrip, EveryDeclaredKindWritesBackWhatItRead) {
  std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/protocol/server_message/server_round_trip.jsonl");
  ASSERT_TRUE(in);
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    auto m = read_server_message(line);
    ASSERT_TRUE(m) << line << ": " << m.error().message();
    const std::string written = to_json(*m);
    EXPECT_EQ(written, line);
    auto again = read_server_message(written);
    ASSERT_TRUE(again) << written;
    EXPECT_EQ(debug(*again, true), debug(*m, true));
    seen.insert(std::string(server_message_set().kinds()[static_cast<std::size_t>(m->kind)].name));
  }
  // A kind whose payload is declared must have its line; the undeclared ones are listed apart.
  const rec::MessageSet& set = server_message_set();
  std::set<std::string> undeclared;
  for (std::string_view name : set.undeclared()) undeclared.insert(std::string(name));
  std::vector<std::string> missing;
#define WENDRO_KIND(Name, tag, shape, ...) \
  if (!seen.contains(#Name) && !undeclared.contains(#Name) && ServerMessageKind::Name != ServerMessageKind::Unknown) \
    missing.push_back(tag);
#include "protocol/server_message/kinds.def"
#undef WENDRO_KIND
  EXPECT_TRUE(missing.empty()) << "kinds without a round-trip line: " << fmt::format("{}", fmt::join(missing, ", "));
}

TEST(ServerWrite, AbsentValuesNullOrLeftOut) {
  const Case cases[] = {
      // Three keys always there as null; the other four only when set.
      {R"({"type":"auth_result","success":false})",
       R"({"type":"auth_result","success":false,"message":null,"daemon_version":null,"platform":null})"},
      {R"([ "auth_result", true ])",
       R"({"type":"auth_result","success":true,"message":null,"daemon_version":null,"platform":null})"},
      {R"({"type":"identity_proof","node_id":"","node_proof":"ab","cluster_proof":null})",
       R"({"type":"identity_proof","node_id":"","node_proof":"ab"})"},
      {R"(["identity_proof","n","p"])", R"({"type":"identity_proof","node_id":"n","node_proof":"p"})"},
      {R"({"type":"pair_result","success":true,"failure":null})", R"({"type":"pair_result","success":true})"},
      {R"({"type":"pairing_secret_set","status":{"state":"none"}})",
       R"({"type":"pairing_secret_set","status":{"state":"none","kind":null,"single_use":false,)"
       R"("created_at":null,"expires_at":null,"locked_until":null}})"},
      {R"({"type":"keepalive_ack"})", R"({"type":"keepalive_ack"})"},
      {R"(["keepalive_ack"])", R"({"type":"keepalive_ack"})"},
      {R"({"type":"output","session_id":"$1","data":""})", R"({"type":"output","session_id":"$1","seq":0,"data":""})"},
      {R"({"type":"pty_resize_boundary","session_id":"$1","seq":1,"cols":0,"rows":0})",
       R"({"type":"pty_resize_boundary","session_id":"$1","seq":1,"cols":0,"rows":0,"request_id":null})"},
      {R"(["pty_resize_boundary","$1",1,2,3])",
       R"({"type":"pty_resize_boundary","session_id":"$1","seq":1,"cols":2,"rows":3,"request_id":null})"},
      {R"({"type":"pty_resize_result","session_id":"$1","request_id":"$2","status":{"applied":{}},"cols":1,"rows":2})",
       R"({"type":"pty_resize_result","session_id":"$1","request_id":"$2","status":"applied","cols":1,"rows":2,)"
       R"("message":null})"},
      // "type" last in memory order is still written first.
      {R"({"session_id":"$1","granted":true,"type":"claim_result"})",
       R"({"type":"claim_result","session_id":"$1","granted":true})"},
      {R"({"type":"layout_slot_set","request_id":"67E55044-10B1-426F-9247-BB680E5FE0C8","error":null})",
       R"({"type":"layout_slot_set","request_id":"$1"})"},
      {R"({"type":"session_completed","session_id":"$1"})",
       R"({"type":"session_completed","session_id":"$1","exit_code":null})"},
      {R"({"type":"session_lost","session_id":"$1"})", R"({"type":"session_lost","session_id":"$1","node_id":null})"},
      {R"({"type":"agent_idle","session_id":"$1","working_dir":"/w"})",
       R"({"type":"agent_idle","session_id":"$1","session_name":null,"working_dir":"/w","detail":""})"},
      {R"({"type":"session_claimed","session_id":"$1"})",
       R"({"type":"session_claimed","session_id":"$1","claimed_by":null})"},
      {R"({"type":"attached","session_id":"$1","other":[1,{"x":null}]})", R"({"type":"attached","session_id":"$1"})"},
      {R"({"type":"detached","session_id":"$1"})", R"({"type":"detached","session_id":"$1"})"},
      {R"({"type":"task_move_step_result","operation_id":"$1","phase":"prepared","bundle":null,"task":null})",
       R"({"type":"task_move_step_result","operation_id":"$1","phase":"prepared"})"},
      {R"(["task_replica_synced","$1"])", R"({"type":"task_replica_synced","task_id":"$1"})"},
      {R"({"type":"report_reply_result","report_id":"$1","session_id":null})",
       R"({"type":"report_reply_result","report_id":"$1"})"},
      {R"(["reports_read",null,[]])", R"({"type":"reports_read","node_id":null,"report_ids":[]})"},
      {R"({"type":"report_attachment_chunk","request_id":"","offset":0,"total":0,"mime":"m","data":""})",
       R"({"type":"report_attachment_chunk","request_id":"","offset":0,"total":0,"mime":"m","data":""})"},
      {R"({"type":"directory_listing","path":"/","entries":[]})",
       R"({"type":"directory_listing","path":"/","parent":null,"entries":[]})"},
      // The four defaulted keys read as their defaults; every key is written, absent ones as null.
      {R"(["cluster_config","n",1,["p"],[],{"state":"none"},"i"])",
       R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":["p"],"advertise_addresses":[],)"
       R"("pairing":{"state":"none","kind":null,"single_use":false,"created_at":null,"expires_at":null,)"
       R"("locked_until":null},"identity":"i","default_pty_shell":null,"cluster_token":null,"commands":[],)"
       R"("default_session_user":null,"keyboard_shortcuts":{},"tunnel_enabled":false,"tunnel_endpoint_id":null,)"
       R"("tunnel_relay_url":null})"},
      {R"({"type":"cluster_config","node_id":"n","peer_port":0,"peers":[],"pairing":{"state":"none"},)"
       R"("identity":"i","keyboard_shortcuts":{"k":"first","k":"later"}})",
       R"({"type":"cluster_config","node_id":"n","peer_port":0,"peers":[],"advertise_addresses":[],)"
       R"("pairing":{"state":"none","kind":null,"single_use":false,"created_at":null,"expires_at":null,)"
       R"("locked_until":null},"identity":"i","default_pty_shell":null,"cluster_token":null,"commands":[],)"
       R"("default_session_user":null,"keyboard_shortcuts":{"k":"later"},"tunnel_enabled":false,)"
       R"("tunnel_endpoint_id":null,"tunnel_relay_url":null})"},
      {R"({"type":"agent_delta","agent_id":"$1","entry_id":"$2","recorded_at":"2024-05-01T10:00:00+02:00",)"
       R"("line":"l","reset":false})",
       R"({"type":"agent_delta","agent_id":"$1","entry_id":"$2","recorded_at":"2024-05-01T08:00:00Z","line":"l"})"},
      {R"(["agent_delta","$1","$2","2024-05-01T08:00:00Z","l"])",
       R"({"type":"agent_delta","agent_id":"$1","entry_id":"$2","recorded_at":"2024-05-01T08:00:00Z","line":"l"})"},
      {R"({"type":"agent_account","agent_id":"$1"})", R"({"type":"agent_account","agent_id":"$1","account":null})"},
      {R"({"type":"agent_start_conversations","request_id":"$1","conversations":[],"error":null})",
       R"({"type":"agent_start_conversations","request_id":"$1","conversations":[]})"},
      {R"(["agent_shell_exited","$1","$2",null])",
       R"({"type":"agent_shell_exited","agent_id":"$1","run_id":"$2","code":null})"},
      {R"({"type":"agent_context_file","agent_id":"$1","path":"p","content":"","stale":false})",
       R"({"type":"agent_context_file","agent_id":"$1","path":"p","content":"","stale":false,"cached_at":null})"},
      {R"({"type":"agent_workspace_file_chunk","agent_id":"$1","path":"p","offset":0,"size":9,"data":""})",
       R"({"type":"agent_workspace_file_chunk","agent_id":"$1","path":"p","offset":0,"size":9,"data":""})"},
      {R"({"type":"scheduled_sends","target":{"kind":"chat","agent_id":"$1"},"items":[]})",
       R"({"type":"scheduled_sends","target":{"kind":"agent","agent_id":"$1"},"items":[]})"},
      {R"({"type":"assistant_action_proposed","agent_id":"$1","action_id":"$2","action":{"x":1}})",
       R"({"type":"assistant_action_proposed","agent_id":"$1","action_id":"$2"})"},
      {R"({"type":"agent_subagent_stopped","agent_id":"$1","task_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})",
       R"({"type":"agent_subagent_stopped","agent_id":"$1","task_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(server_rewrite(ids(c.input)), ids(c.expected)) << ids(c.input);
}

TEST(ServerRead, Refusals) {
  const Case cases[] = {
      {R"({"type":"auth_result","message":"m","daemon_version":"v","platform":"p","cluster_token":"c",)"
       R"("node_name":"n","build_date":"b","connection_id":"i"})",
       "missing field `success`"},
      {R"({"type":"pair_challenge","kind":"generated","salt":"s","iterations":4294967296,"server_nonce":"n"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"pair_challenge","kind":"generated","salt":"s","iterations":100.0,"server_nonce":"n"})",
       "invalid type: floating point `100.0`, expected u32"},
      {R"({"type":"pair_challenge","kind":"Generated","salt":"s","iterations":1,"server_nonce":"n"})",
       "unknown variant `Generated`, expected `generated` or `custom`"},
      {R"({"type":"pair_challenge","kind":{"custom":null},"salt":"s","iterations":1,"server_nonce":"n"})", ""},
      {R"(["pair_challenge","custom","s",1])",
       "invalid length 3, expected struct variant ServerMessage::PairChallenge with 4 elements"},
      {R"({"type":"pair_result","success":true,"node_id":"not a uuid"})", ""},
      {R"({"type":"error"})", "missing field `message`"},
      {R"({"type":"error","message":"a","message":"b"})", "duplicate field `message`"},
      {R"({"type":"unsupported_request","request_type":"x"})", "missing field `message`"},
      {R"({"type":"client_notice","notice":null})", "invalid type: null, expected struct ClientNotice"},
      {R"(["identity_proof","n"])", "invalid length 1, expected struct variant ServerMessage::IdentityProof with 3 elements"},
      {R"({"type":"output","session_id":"$1","seq":null,"data":"x"})", "invalid type: null, expected u64"},
      {R"(["output","$1",1])", "invalid length 2, expected struct variant ServerMessage::Output with 3 elements"},
      {R"({"type":"output","session_id":"$1","seq":1,"seq":2,"data":"x"})", "duplicate field `seq`"},
      {R"({"type":"session_list","sessions":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"session_list"})", "missing field `sessions`"},
      {R"({"type":"session_list","sessions":[]})", ""},
      {R"(["pty_resize_boundary","$1",1,2])",
       "invalid length 3, expected struct variant ServerMessage::PtyResizeBoundary with 5 elements"},
      {R"({"type":"pty_resize_boundary","session_id":"$1","cols":1,"rows":1})", "missing field `seq`"},
      {R"({"type":"pty_resize_boundary","session_id":"$1","seq":1,"cols":65536,"rows":1})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":"pty_resize_boundary","session_id":"$1","seq":-1,"cols":1,"rows":1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"pty_resize_result","session_id":"$1","request_id":"$2","status":"Applied","cols":1,"rows":1})",
       "unknown variant `Applied`, expected one of `applied`, `unchanged`, `not_owner`, `not_found`, `failed`"},
      {R"({"type":"pty_resize_result","session_id":"$1","request_id":"$2","status":null,"cols":1,"rows":1})",
       "invalid type: null, expected string or map"},
      {R"({"type":"claim_result","session_id":"$1","granted":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"claim_result","session_id":"$1","granted":false,"error":null,"error":"x"})", "duplicate field `error`"},
      {R"({"type":"resync_required","session_id":"$1"})", "missing field `last_seq`"},
      {R"({"type":"agent_auth_required","session_id":"$1","working_dir":"/w","provider":"gemini","detail":"d"})",
       "unknown variant `gemini`, expected one of `claude`, `codex`, `opencode`, `openrouter`"},
      {R"({"type":"agent_auth_required","session_id":"$1","working_dir":"/w","provider":"claude"})",
       "missing field `detail`"},
      {R"({"type":"agent_idle","session_id":"$1","detail":"d"})", "missing field `working_dir`"},
      {R"({"type":"agent_idle","session_id":"$1","working_dir":"/w","detail":null})",
       "invalid type: null, expected a string"},
      {R"({"type":"session_claimed","session_id":"$1","claim_holder":"x"})",
       "invalid type: string \"x\", expected struct ClientIdentity"},
      {R"({"type":"agent_tui_opened","agent_id":"abcd"})", "UUID parsing failed: invalid length: found 4"},
      {R"({"type":"agent_tui_opened","agent_id":"$1"})", "missing field `session`"},
      {R"({"type":"agent_deleted","agent_id":null})", "invalid type: null, expected a formatted UUID string"},
      {R"(["agent_shell_exited","$1","$2"])",
       "invalid length 2, expected struct variant ServerMessage::AgentShellExited with 3 elements"},
      {R"({"type":"agent_shell_exited","agent_id":"$1","run_id":"$2","code":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"type":"agent_shell_exited","agent_id":"$1","run_id":"$2","code":1.0})",
       "invalid type: floating point `1.0`, expected i32"},
      {R"({"type":"agent_shell_prompt","agent_id":"$1","run_id":"$2","echo_off":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"agent_shell_started","agent_id":"$1"})", "missing field `run_id`"},
      {R"({"type":"agent_delta","agent_id":"$1","entry_id":"$2","recorded_at":"2024-05-01T08:00:00Z","line":"l",)"
       R"("reset":null})",
       "invalid type: null, expected a boolean"},
      {R"(["agent_delta","$1","$2","2024-05-01T08:00:00Z"])",
       "invalid length 3, expected struct variant ServerMessage::AgentDelta with 5 elements"},
      {R"({"type":"agent_history","agent_id":"$1","entries":[]})", "missing field `agent`"},
      {R"({"type":"agent_workspace_file_chunk","agent_id":"$1","path":"p","offset":0,"data":""})",
       "missing field `size`"},
      {R"({"type":"agent_workspace_file_chunk","agent_id":"$1","path":"p","offset":-1,"size":1,"data":""})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"agent_workspace_list","workspaces":null})", "invalid type: null, expected a sequence"},
      {R"(["agent_attachment_statuses","$1"])",
       "invalid length 1, expected struct variant ServerMessage::AgentAttachmentStatuses with 2 elements"},
      {R"({"type":"change_history","entries":[]})", "missing field `unreachable_nodes`"},
      {R"({"type":"change_restored","message":"m"})", "missing field `id`"},
      {R"({"type":"change_restored","id":"$1","message":"m"})", "missing field `ok`"},
      {R"({"type":"report_delivery_accepted","report_id":"$1","agent_id":"$2","state":"Delivered"})",
       "unknown variant `Delivered`, expected one of `pending`, `sent`, `queued`, `delivered`, `skipped`, "
       "`expired`, `dropped`"},
      {R"(["report_delivery_accepted","$1","$2"])",
       "invalid length 2, expected struct variant ServerMessage::ReportDeliveryAccepted with 3 elements"},
      {R"(["report_delivery_accepted","$1","$2","sent",1])",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"agent_team_stopped","lead_agent_id":"$1","stopped":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"agent_subagent_stopped","agent_id":"$1","task_id":7})",
       "invalid type: integer `7`, expected a string"},
      {R"({"type":"agent_message_delivered","to_agent_id":"$1","queued":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"cluster_config","node_id":"","peer_port":1.0,"peers":[],"pairing":{"state":"none"},"identity":""})",
       "invalid type: floating point `1.0`, expected u16"},
      {R"(["cluster_config","n",1,[],[]])",
       "invalid length 4, expected struct variant ServerMessage::ClusterConfig with 14 elements"},
      {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"pairing":{"state":"none"}})",
       "missing field `identity`"},
      {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"pairing":{"state":"none"},)"
       R"("identity":"i","keyboard_shortcuts":{"a":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"cluster_token_rotated","updated":[],"pending":[]})", "missing field `revoked`"},
      {R"({"type":"watch_token_created","token":{"id":"i","label":"l","scopes":[],)"
       R"("created_at":"2024-01-02T03:04:05Z"}})",
       "missing field `secret`"},
      {R"({"type":"cluster_action_ack","action":"a","ok":null,"message":"m"})", "invalid type: null, expected a boolean"},
      {R"({"type":"project_deleted"})", "missing field `project_id`"},
      {R"({"type":"projects_imported","node_id":"$1","created":[]})", "missing field `skipped`"},
      {R"({"type":"projects_imported","node_id":"$1","created":[],"skipped":[]})", ""},
      {R"({"type":"project_list","projects":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"project_cloned","request_id":"$1","node_id":"$2","node_id":"x"})", "duplicate field `node_id`"},
      {R"(["project_cloned","$1","$2"])",
       "invalid length 2, expected struct variant ServerMessage::ProjectCloned with 3 elements"},
      {R"({"type":"project_clone_error","request_id":"$1","node_id":"$2","message":null})",
       "invalid type: null, expected a string"},
      {R"({"type":"directory_listing","parent":"/"})", "missing field `path`"},
      {R"({"type":"notifications","items":[],"now_ms":1})", "missing field `active_clients`"},
      {R"({"type":"report_list","reports":[],"unread_count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"reports_read","node_id":"$1"})", "missing field `report_ids`"},
      {R"({"type":"report_attachment_chunk","request_id":7,"offset":0,"total":0,"mime":"m","data":""})",
       "invalid type: integer `7`, expected a string"},
      {R"({"type":"task_move_failed","operation_id":"$1","task_id":"$2","message":"m"})",
       "missing field `recoverable`"},
      {R"({"type":"task_run_list","task_id":"$1","runs":null})", "invalid type: null, expected a sequence"},
      {R"(["session_lost","$1"])", "invalid length 1, expected struct variant ServerMessage::SessionLost with 2 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(server_refusal(ids(c.input)), ids(c.expected)) << ids(c.input);
}

// Every credential the handshake hands out stays out of the debug form, in both layouts.
TEST(ServerDebug, CredentialsAreRedacted) {
  const char* const texts[] = {
      R"({"type":"auth_result","success":true,"cluster_token":"SECRET1"})",
      R"({"type":"pair_result","success":true,"token":"SECRET1","cluster_token":"SECRET2"})",
      R"({"type":"pairing_secret_set","code":"SECRET1","link":"wendro://pair?code=SECRET1",)"
      R"("status":{"state":"active"}})",
      R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"pairing":{"state":"none"},)"
      R"("identity":"i","cluster_token":"SECRET1"})",
  };
  for (const char* text : texts) {
    auto m = read_server_message(text);
    ASSERT_TRUE(m) << text;
    for (bool expanded : {false, true}) {
      const std::string shown = debug(*m, expanded);
      EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown;
      EXPECT_NE(shown.find("Some(<redacted>)"), std::string::npos) << shown;
    }
  }
  // A plain (not optional) secret prints the bare placeholder.
  auto created = read_server_message(R"({"type":"watch_token_created","token":{"id":"i","label":"l","scopes":[],)"
                                     R"("created_at":"2024-01-02T03:04:05Z"},"secret":"SECRET1"})");
  ASSERT_TRUE(created);
  EXPECT_EQ(debug(*created).find("SECRET"), std::string::npos);
  EXPECT_NE(debug(*created).find("secret: <redacted>"), std::string::npos) << debug(*created);
  auto m = read_server_message(R"({"type":"pair_result","success":false})");
  ASSERT_TRUE(m);
  EXPECT_EQ(debug(*m),
            "PairResult { success: false, failure: None, server_proof: None, node_id: None, token: None, "
            "cluster_token: None }");
}

}  // namespace
}  // namespace wendro::protocoltest
