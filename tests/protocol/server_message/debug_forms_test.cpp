// Debug forms of server messages and of the records they carry: every field in declaration
// order, absent values as None, bytes as decimal lists, variant names (never wire names), and
// only credentials replaced; and the written forms of the small records that replies carry.

#include "protocol/cluster/membership.hpp"
#include "protocol/fs/fs_entry.hpp"
#include "protocol/git/worktree_info.hpp"
#include "protocol/layout/workspace_layout.hpp"
#include "protocol/node/change_history.hpp"
#include "protocol/node/client_notice.hpp"
#include "protocol/server_message/server_message.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// Checks the debug text of messages and records, then the forms in which they are written back.
// debug_of takes a message's text through read_server_message, and record_debug takes one record
// through json::parse and rec::read. Both turn a refusal into text, so a failed read shows up as
// an ordinary mismatch that carries the reader's own message. ids replaces the $1 marker with a
// sample UUID, and has to run on the input and on the expected text alike. The last tests look at
// the member order of the in-memory value and at the rewriting of small records.
std::string debug_of(std::string_view text) {
  auto m = read_server_message(ids(std::string(text)));
  return m ? debug(*m) : "refused: " + m.error().message();
}

// Text that is not JSON gives "syntax", while well-formed JSON that T's reader turns down gives
// "refused: " and the reason, so the two failures can be told apart in a test's output.
template <class T>
std::string record_debug(std::string_view text) {
  auto v = json::parse(ids(std::string(text)));
  if (!v) return "syntax";
  auto r = rec::read<T>(*v);
  return r ? rec::debug(*r) : "refused: " + r.error().message();
}

// Kinds without fields print their bare name, and a type that names no kind reads as Unknown
// instead of being refused. An absent credential prints None; the redaction mark stands inside
// Some(...) where the field is optional and bare where it is required, as with the watch token's
// secret.
TEST(ServerDebugForms, KindsFieldsAndCredentials) {
  // The expected texts also show what the readers fill in: update settings that give just a URL
  // and a token come out with interval_secs 21600 and flags_interval_secs 900, and a member
  // without a role is a Member. Maps print in key order, so os_users given as "n", "*" prints "*"
  // first. The Base64 text AQID is the bytes 1, 2, 3.
  const Case cases[] = {
      {R"({"type":"keepalive_ack"})", "KeepaliveAck"},
      {R"({"type":"vaults_changed"})", "VaultsChanged"},
      {R"({"type":"no_such_kind","x":1})", "Unknown"},
      {R"({"type":"error","message":"a \"b\"\n"})", R"(Error { message: "a \"b\"\n" })"},
      // Left out of the JSON form, shown in the debug form.
      {R"({"type":"identity_proof","node_id":"n","node_proof":"p"})",
       R"(IdentityProof { node_id: "n", node_proof: "p", cluster_proof: None })"},
      {R"({"type":"auth_result","success":true})",
       "AuthResult { success: true, message: None, daemon_version: None, platform: None, cluster_token: None, "
       "node_name: None, build_date: None, connection_id: None }"},
      {R"({"type":"auth_result","success":true,"cluster_token":"ct-1"})",
       "AuthResult { success: true, message: None, daemon_version: None, platform: None, "
       "cluster_token: Some(<redacted>), node_name: None, build_date: None, connection_id: None }"},
      // The token's description is shown in full; only its secret is hidden.
      {R"({"type":"watch_token_created","token":{"id":"w1","label":"phone","scopes":["read"],)"
       R"("created_at":"2024-01-02T03:04:05Z"},"secret":"wt-secret"})",
       R"(WatchTokenCreated { token: WatchTokenInfo { id: "w1", label: "phone", scopes: [Read], )"
       "created_at: 2024-01-02T03:04:05Z, last_used_at: None, expires_at: None, revoked_at: None }, "
       "secret: <redacted> }"},
      // Bytes print every byte in decimal; the output of a session is text.
      {R"({"type":"client_artifact_chunk","kind":"app_installer","platform":"p","version":"1","sha256":"ab",)"
       R"("filename":"f","total_size":3,"offset":0,"data":"AQID","last":true})",
       R"(ClientArtifactChunk { kind: AppInstaller, platform: "p", version: "1", sha256: "ab", filename: "f", )"
       "total_size: 3, offset: 0, data: [1, 2, 3], last: true }"},
      {R"({"type":"output","session_id":"$1","seq":2,"data":"\u001b[0m"})",
       R"(Output { session_id: $1, seq: 2, data: "\u{1b}[0m" })"},
      // Proofs, signatures and user codes are shown.
      {R"({"type":"node_claim","node_id":null,"node_name":"n","endpoint_id":"e","account":"*","issued_at":1,)"
       R"("signature":"c2ln"})",
       R"(NodeClaim { node_id: None, node_name: "n", endpoint_id: "e", account: "*", issued_at: 1, signature: "c2ln" })"},
      {R"({"type":"remote_update_settings","settings":{"manifest_url":"https://m","token":"bearer-1"}})",
       R"(RemoteUpdateSettings { settings: RemoteUpdateSettings { manifest_url: Some("https://m"), )"
       "token: Some(<redacted>), auto_check: true, interval_secs: 21600, auto_install: true, fetch_flags: true, "
       "flags_interval_secs: 900 } }"},
      {R"({"type":"members","config":{"members":[{"account_id":"a","display_name":"A","os_users":{"n":[],"*":["u"]}}],)"
       R"("updated_at":1700000000000}})",
       R"(Members { config: ClusterMembersConfig { members: [ClusterMember { account_id: "a", display_name: "A", )"
       R"(role: Member, default_os_user: None, os_users: {"*": ["u"], "n": []}, claude_account: None }], )"
       "updated_at: 1700000000000 } }"},
      {R"({"type":"worker_assigned","team_id":"$1","queued":true,"queue_position":2})",
       "WorkerAssigned { team_id: $1, worker_session_id: None, queued: true, queue_position: Some(2), "
       "assignment_id: None }"},
      {R"({"type":"app_perf_request","request_id":"$1","action":"status"})",
       "AppPerfRequest { request_id: $1, action: Status, minutes: None }"},
  };
  // debug_of fills in the ids of the input, so the expected text needs the same call here;
  // otherwise $1 would be compared with a real UUID.
  for (const Case& c : cases) EXPECT_EQ(debug_of(c.input), ids(c.expected)) << c.input;
}

TEST(RecordDebugForms, VariantNamesNeverWireNames) {
  // An agent workspace keeps its older wire name; the debug form names the variant.
  EXPECT_EQ(record_debug<ChangeEntry>(R"({"id":"$1","node_id":null,"at":5,"kind":"chat_workspace","action":"pre_update",)"
                                      R"("target_id":"w","target_name":"W","actor":"a","summary":"s","restorable":true})"),
            ids(R"(ChangeEntry { id: $1, node_id: None, at: 5, kind: AgentWorkspace, action: PreUpdate, target_id: "w", )"
                R"(target_name: "W", actor: "a", summary: "s", restorable: true })"));
  // A variant without fields prints as its bare name. One with fields lists them in braces,
  // without the "kind" tag, which has already become the variant's name.
  EXPECT_EQ(record_debug<RestartPolicy>(R"({"kind":"never"})"), "Never");
  EXPECT_EQ(record_debug<RestartPolicy>(R"({"kind":"on_failure","max_restarts":3,"window_secs":600})"),
            "OnFailure { max_restarts: 3, window_secs: 600 }");
  EXPECT_EQ(record_debug<LayoutNode>(R"({"type":"split","direction":"vertical","ratio":0.5,"children":[]})"),
            "Split { direction: Vertical, ratio: 0.5, children: [] }");
  // The ratio is a floating-point field, so the JSON integer 1 is accepted and prints as 1.0.
  EXPECT_EQ(record_debug<LayoutNode>(R"({"type":"split","direction":"horizontal","ratio":1,"children":[]})"),
            "Split { direction: Horizontal, ratio: 1.0, children: [] }");
  // Covers defaults at two depths: the slot's absent list becomes [], its restart policy Never and
  // its other absent fields None, while the nested agent and wait_for records print inside
  // Some(...).
  EXPECT_EQ(record_debug<LayoutNode>(R"({"type":"leaf","slot":{"id":"$1","name":"s","kind":"ssh",)"
                                     R"("agent":{"provider":"openrouter"},"wait_for":{"kind":"port","port":80}}})"),
            ids(R"(Leaf { slot: LayoutSlot { id: $1, name: "s", kind: Ssh, command: None, cwd: None, )"
                R"(agent: Some(AgentSlot { provider: OpenRouter, model: None, effort: None, view: None, agent_id: None }), )"
                "ssh_connection_id: None, setup: None, after: [], wait_for: Some(Port { port: 80 }), restart: Never } }"));
}

// The in-memory value sorts members by key; the text keeps "type" first.
TEST(ServerInMemoryForm, MembersInKeyOrder) {
  auto m = read_server_message(ids(R"({"type":"claim_result","session_id":"$1","granted":false,"error":"taken"})"));
  ASSERT_TRUE(m);
  std::vector<std::string> keys;
  // Held in a variable because the loop walks its members and the check on "type" looks into it
  // again.
  const json::Value v = to_value(*m);
  for (const json::Member& member : v.as_object()) keys.push_back(member.key);
  // This is neither the order of the input nor that of the written text: "error" comes last in the
  // input and first here.
  EXPECT_EQ(keys, (std::vector<std::string>{"error", "granted", "session_id", "type"}));
  EXPECT_EQ(v.find("type")->as_string(), "claim_result");
  auto unit = read_server_message(R"({"type":"keepalive_ack"})");
  ASSERT_TRUE(unit);
  // A kind without fields still has its "type" member, and nothing else.
  EXPECT_EQ(to_value(*unit), json::Value(json::Object{{"type", json::Value("keepalive_ack")}}));
}

// The small records that ride in replies: which absent values are written as null and which
// are left out.
TEST(RecordWriters, SmallRecordsOfReplies) {
  // A notice leaves out both of its optional keys when they have no value: a null detail is
  // dropped, and no session_id is added.
  expect_rewrites<ClientNotice>({
      {R"({"level":"warning","code":"output_lagged","message":"m","detail":null})",
       R"({"level":"warning","code":"output_lagged","message":"m"})"},
      {R"({"level":"info","code":"cluster_owner_lookup","message":"m","detail":"d","session_id":"$1"})",
       R"({"level":"info","code":"cluster_owner_lookup","message":"m","detail":"d","session_id":"$1"})"},
  });
  // Here the absent kind and name are written as null instead. The time is signed, so -5 comes
  // back unchanged.
  expect_rewrites<ConnectedClientInfo>({
      {R"({"connection_id":"c","peer":"10.0.0.1:5","connected_at":-5})",
       R"({"connection_id":"c","kind":null,"name":null,"peer":"10.0.0.1:5","connected_at":-5})"},
  });
  // A null modified and a false is_symlink_dir are left out, but a negative modified time is a
  // real value and stays.
  expect_rewrites<FsEntry>({
      {R"({"name":"a","path":"/a","kind":"symlink","size":0,"modified":null,"is_symlink_dir":false})",
       R"({"name":"a","path":"/a","kind":"symlink","size":0})"},
      {R"({"name":"a","path":"/a","kind":"dir","size":1,"modified":-1,"is_symlink_dir":true})",
       R"({"name":"a","path":"/a","kind":"dir","size":1,"modified":-1,"is_symlink_dir":true})"},
  });
  // Keys are written in the record's own order, whatever order they came in.
  expect_rewrites<FsTreeFile>({{R"({"size":2,"path":"p"})", R"({"path":"p","size":2})"}});
  // The absent team_id is written as null, and created_at keeps its three fraction digits, .100
  // and not .1.
  expect_rewrites<WorktreeInfo>({
      {R"({"path":"/w","project_id":"$1","branch":"b","base_sha":"0a","head_sha":"1b","dirty":false,)"
       R"("created_at":"2024-01-02T03:04:05.100Z"})",
       R"({"path":"/w","project_id":"$1","branch":"b","base_sha":"0a","head_sha":"1b","dirty":false,"team_id":null,)"
       R"("created_at":"2024-01-02T03:04:05.100Z"})"},
  });
}

}  // namespace
}  // namespace wendro::protocoltest
