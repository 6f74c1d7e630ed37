// Node and cluster status records, client artifacts and resolved feature flags: required keys
// in declaration order, older key names, array forms whose required element comes late.

#include <fmt/format.h>

#include "protocol/cluster/cluster_info.hpp"
#include "protocol/node/change_history.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/node/client_notice.hpp"
#include "protocol/node/discovery.hpp"
#include "protocol/node/node_history.hpp"
#include "protocol/node/web_relay_hello.hpp"
#include "protocol/update/client_artifact.hpp"
#include "protocol/session/dev_server_info.hpp"
#include "protocol/update/feature_flags.hpp"
#include "tests/protocol/peer_message/support.hpp"

namespace wendro::family1test {
namespace {

template <class T>
void expect_rewrites(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(record_rewrite<T>(ids(c.input)), ids(c.expected)) << ids(c.input);
}

// The first `n` elements of a valid array form: every optional value null, every default given.
std::string first_of(std::initializer_list<const char*> all, std::size_t n) {
  std::string out = "[";
  for (const char* e : all) {
    if (n-- == 0) break;
    out += (out.size() > 1 ? "," : "") + std::string(e);
  }
  return ids(out + "]");
}
const std::initializer_list<const char*> kNodeInfo = {
    "\"$1\"", "null", "\"leader\"", "\"a\"", "\"p\"", "false", "null", "null", "null", "[]", "null", "null", "null", "null",
    "null", "[]", "null", "0", "[]", "null", "null", "null", "false", "null", "null", "null", "null", "null", "false", "null"};
const std::initializer_list<const char*> kClusterInfo = {
    "\"$1\"", "null", "[]", "null", "[]", "null", "null", "null", "null", "null", "null", "[]", "null", "0",
    "[]", "null", "null", "null", "false", "null", "null", "null", "false", "null", "[]", "[]", "null"};

TEST(NodeInfo, DefaultsAliasesAndArrayForm) {
  const std::string least = R"({"id":"$1","role":"leader","address":"a","peer_address":"p")";
  expect_rewrites<NodeInfo>({
      {least + "}",
       R"({"id":"$1","display_name":null,"role":"leader","address":"a","peer_address":"p","connected":true,)"
       R"("last_heartbeat":null,"version":null,"platform":null,"addresses":[],"default_pty_shell":null,)"
       R"("default_session_user":null,"default_agent_dir":null,"agent_workspaces_dir":null,"daemon_hash":null,)"
       R"("commands":[],"build_date":null,"client_artifact_count":0,"daemon_platforms":[],"cli_version":null,)"
       R"("metrics":null,"storage":null,"web_tls":false,"identity":null,"identity_conflict":null,"admitted_by":null,)"
       R"("tunnel_endpoint_id":null,"tunnel_relay_url":null,"update_in_progress":false,"host":null})"},
      {least + R"(,"connected":null})", "refused: invalid type: null, expected a boolean"},
      {least + R"(,"commands":null})", "refused: invalid type: null, expected a sequence"},
      {least + R"(,"default_chat_dir":"/a","default_agent_dir":"/b"})", "refused: duplicate field `default_agent_dir`"},
      {least + R"(,"role":"follower"})", "refused: duplicate field `role`"},
      {R"({"id":"$1","role":"follower","address":"a","peer_address":"p"})",
       "refused: unknown variant `follower`, expected `leader`"},
      {R"({"id":"$1","role":{"leader":5},"address":"a","peer_address":"p"})",
       "refused: invalid type: integer `5`, expected unit"},
      {least + R"(,"client_artifact_count":3.0})", "refused: invalid type: floating point `3.0`, expected u32"},
      {least + R"(,"host":{"hostname":"h"}})", "refused: missing field `scope`"},
      {least + R"(,"host":{"scope":"System"}})", "refused: unknown variant `System`, expected `system` or `user`"},
      {"[]", "refused: invalid length 0, expected struct NodeInfo with 30 elements"},
      {R"(["$1"])", "refused: invalid length 2, expected struct NodeInfo with 30 elements"},
      {first_of(kNodeInfo, 21), "refused: invalid length 21, expected struct NodeInfo with 30 elements"},
  });
  EXPECT_EQ(record_rewrite<NodeInfo>(first_of(kNodeInfo, 30)), record_rewrite<NodeInfo>(first_of(kNodeInfo, 22)));
  auto info = rec::read<NodeInfo>(*json::parse(first_of(kNodeInfo, 22)));
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_FALSE(info->connected || info->storage || info->web_tls);
}

TEST(ClusterInfo, RequiredPeersAndArrayForm) {
  expect_rewrites<ClusterInfo>({
      {R"({"node_id":"$1"})", "refused: missing field `peers`"},
      {R"({"node_id":"$1","peers":null})", "refused: invalid type: null, expected a sequence"},
      {R"({"id":"$1","peers":[]})", "refused: missing field `node_id`"},
      {R"({"node_id":"$1","peers":[{"id":"$2","address":"a","peer_address":"p"}]})", "refused: missing field `role`"},
      {R"({"node_id":"$1","peers":[],"vault_blocked_peers":[{"node_id":"$2"}]})", "refused: missing field `vault`"},
      {R"(["$1",null])", "refused: invalid length 2, expected struct ClusterInfo with 27 elements"},
      {first_of(kClusterInfo, 17), "refused: invalid length 17, expected struct ClusterInfo with 27 elements"},
      {first_of(kClusterInfo, 18), record_rewrite<ClusterInfo>(first_of(kClusterInfo, 27))},
  });
  auto v = json::parse(ids(R"({"node_id":"$1","peers":[],"chat_workspaces_dir":"/w","role":"x","trust_zones":null,)"
                           R"("vault_blocked_peers":[["$2","notes"]]})"));
  auto info = rec::read<ClusterInfo>(*v);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->agent_workspaces_dir, "/w");
  ASSERT_EQ(info->vault_blocked_peers.size(), 1u);
  EXPECT_EQ(info->vault_blocked_peers[0].vault, "notes");
  EXPECT_FALSE(info->trust_zones);
}

TEST(ClientArtifactInfo, RequiredSignaturesAndDefaultBuildDate) {
  const std::string fields = R"("kind":"cli","platform":"linux-x64","version":"1.2.3","sha256":"ab","size":5)";
  expect_rewrites<ClientArtifactInfo>({
      {"{" + fields + R"(,"filename":"f","signatures":[]})",
       "{" + fields + R"(,"build_date":"","filename":"f","signatures":[]})"},
      {"{" + fields + R"(,"filename":"f"})", "refused: missing field `signatures`"},
      {R"({"kind":"daemon"})", "refused: unknown variant `daemon`, expected one of `cli`, `app_installer`, `android_apk`"},
      {R"(["cli","p","v","s",-1])", "refused: invalid value: integer `-1`, expected u64"},
      {R"(["cli","p","v","s",1])", "refused: invalid length 6, expected struct ClientArtifactInfo with 8 elements"},
      {R"(["cli","p","v","s",1,"","f",[],null])", "refused: invalid length 9, expected 8 elements in sequence"},
      {"{" + fields + R"(,"filename":"f","signatures":[{"key_id":"k"}]})", "refused: missing field `sig`"},
  });
}

TEST(ResolvedFeature, RemoteStateLeftOutWhenNone) {
  expect_rewrites<ResolvedFeature>({
      {R"({"id":"f","enabled":true,"source":"remote","remote":null})", R"({"id":"f","enabled":true,"source":"remote"})"},
      {R"(["f",false,"cluster"])", R"({"id":"f","enabled":false,"source":"cluster"})"},
      {R"(["f",false])", "refused: invalid length 2, expected struct ResolvedFeature with 4 elements"},
      {R"({"id":"f","enabled":true,"remote":{"state":"rollout","percent":25},"source":"node"})",
       R"({"id":"f","enabled":true,"source":"node","remote":{"state":"rollout","percent":25}})"},
      {R"({"id":"f","enabled":true,"source":"node","remote":{"state":"rollout"}})", "refused: missing field `percent`"},
      {R"({"id":"f","enabled":true,"source":"flag"})",
       "refused: unknown variant `flag`, expected one of `default`, `remote`, `early_access`, `cluster`, `node`"},
  });
}

TEST(ClientNotice, AbsentDetailAndSessionLeftOut) {
  expect_rewrites<ClientNotice>({
      {R"({"message":"m","code":"output_backpressure","level":"warning"})",
       R"({"level":"warning","code":"output_backpressure","message":"m"})"},
      {R"({"level":"info","code":"output_lagged","message":"m","detail":null,"session_id":"$1"})",
       R"({"level":"info","code":"output_lagged","message":"m","session_id":"$1"})"},
      {R"({"level":"notice","code":"output_lagged","message":"m"})",
       "refused: unknown variant `notice`, expected `info` or `warning`"},
  });
  expect_rewrites<ConnectedClientInfo>({
      {R"({"connection_id":"c","peer":"1.2.3.4:5","connected_at":-1})",
       R"({"connection_id":"c","kind":null,"name":null,"peer":"1.2.3.4:5","connected_at":-1})"},
      {R"({"connection_id":"c","kind":{"platform":"linux","kind":"app"},"peer":"p","connected_at":1})",
       R"({"connection_id":"c","kind":{"kind":"app","platform":"linux","app_version":null},"name":null,"peer":"p",)"
       R"("connected_at":1})"},
      {R"({"connection_id":"c","kind":{"kind":"cli","app_version":"1"},"peer":"p","connected_at":1})",
       R"({"connection_id":"c","kind":{"kind":"cli","platform":null},"name":null,"peer":"p","connected_at":1})"},
      {R"({"connection_id":"c","connected_at":1})", "refused: missing field `peer`"},
  });
}

TEST(ClientNotice, DaemonNoticesNameTheSessionAndCountChunks) {
  const Uuid session = *Uuid::parse(kId);
  const struct {
    ClientNotice notice;
    const char* expected;
  } cases[] = {
      {owner_lookup_notice(session),
       R"({"level":"info","code":"cluster_owner_lookup","message":"Wendro is still locating the session owner in )"
       R"(cluster state.","detail":"This attach is routing through the current leader and can take a moment )"
       R"(longer than usual.","session_id":"$1"})"},
      {output_lagged_notice(session, 1),
       R"({"level":"warning","code":"output_lagged","message":"This client is falling behind on live session )"
       R"(output.","detail":"Wendro skipped 1 buffered output chunk while catching up.","session_id":"$1"})"},
      {output_lagged_notice(session, 3),
       R"({"level":"warning","code":"output_lagged","message":"This client is falling behind on live session )"
       R"(output.","detail":"Wendro skipped 3 buffered output chunks while catching up.","session_id":"$1"})"},
      {output_shed_notice(session),
       R"({"level":"warning","code":"output_lagged","message":"This client is falling behind on live session )"
       R"(output.","detail":"Wendro briefly skipped live output to keep this connection responsive; it will )"
       R"(replay the missed lines.","session_id":"$1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(rec::to_json(c.notice), ids(c.expected));
}

TEST(SessionParts, CommandsDevServersAndIdentities) {
  expect_rewrites<NodeCommand>({
      {R"({"name":"n","program":"/bin/sh"})", R"({"name":"n","program":"/bin/sh","args":[],"enabled":true})"},
      {R"(["n","p",["-l"],false])", R"({"name":"n","program":"p","args":["-l"],"enabled":false})"},
      {R"({"name":"n","program":"p","enabled":null})", "refused: invalid type: null, expected a boolean"},
      {R"(["n"])", "refused: invalid length 1, expected struct NodeCommand with 4 elements"},
  });
  expect_rewrites<DevServerInfo>({
      {R"({"port":3000,"bound_host":"0.0.0.0","urls":[]})", R"({"port":3000,"bound_host":"0.0.0.0","urls":[]})"},
      {R"([80,"h",[["lan","http://10.0.0.2:80"]]])",
       R"({"port":80,"bound_host":"h","urls":[{"kind":"lan","url":"http://10.0.0.2:80"}]})"},
      {R"({"port":3000,"bound_host":"h"})", "refused: missing field `urls`"},
      {R"([80,"h"])", "refused: invalid length 2, expected struct DevServerInfo with 3 elements"},
      {R"({"port":3000,"bound_host":"h","urls":[{"kind":"wan","url":"u"}]})",
       "refused: unknown variant `wan`, expected one of `localhost`, `lan`, `tailnet`"},
  });
  expect_rewrites<ClientIdentity>({
      {R"({})", R"({"team_shared":false})"},
      {R"(["d",null,"u"])", R"({"device":"d","user":"u","team_shared":false})"},
      {R"({"team_shared":null})", "refused: invalid type: null, expected a boolean"},
  });
}

TEST(ChangeEntry, EveryKeyWrittenAndEveryArrayElementNeeded) {
  const std::string rest = R"("kind":"chat_workspace","action":"pre_update","target_id":"t","target_name":"n",)"
                           R"("actor":"a","summary":"s","restorable":true)";
  const std::string written = R"({"id":"$1","node_id":null,"at":-5,)" + rest + "}";
  expect_rewrites<ChangeEntry>({
      {R"({"id":"$1","at":-5,)" + rest + "}", written},
      {R"(["$1",null,-5,"chat_workspace","pre_update","t","n","a","s",true])", written},
      {R"(["$1",null,-5,"chat_workspace","pre_update","t","n","a","s"])",
       "refused: invalid length 9, expected struct ChangeEntry with 10 elements"},
      {R"({"node_id":"$2",)" + rest + "}", "refused: missing field `id`"},
      {R"({"id":"$1","at":1.5,)" + rest + "}", "refused: invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"$1","at":1,"kind":"workspace","action":"updated","target_id":"t","target_name":"n","actor":"a",)"
       R"("summary":"s","restorable":false})",
       "refused: unknown variant `workspace`, expected one of `config`, `node`, `project`, `task`, "
       "`chat_workspace`, `team`, `ssh_connection`"},
  });
  expect_rewrites<ChangeEntryDetail>({
      {R"({"entry":{"id":"$1","at":-5,)" + rest + "}}", R"({"entry":)" + written + R"(,"before":null,"after":null})"},
      {R"({"before":"b"})", "refused: missing field `entry`"},
      {R"({"entry":{"id":"$1","at":1,"kind":"team","action":"deleted","target_id":"t","target_name":"n",)"
       R"("actor":"a","summary":"s"}})",
       "refused: missing field `restorable`"},
      {R"([)" + written + R"(,"b"])", "refused: invalid length 2, expected struct ChangeEntryDetail with 3 elements"},
  });
}

TEST(DiscoveredNode, OlderNamesAndSourceLeftOutWhenNone) {
  const std::string written = R"({"address":"h:1","hostname":null,"reachable":false,"is_wendro_daemon":false,)"
                              R"("daemon_version":null,"display_name":null,"identity":null)";
  expect_rewrites<DiscoveredNode>({
      {R"({"address":"h:1"})", written + "}"},
      {R"(["h:1"])", written + "}"},
      {R"(["h:1",null,true])",
       R"({"address":"h:1","hostname":null,"reachable":true,"is_wendro_daemon":false,"daemon_version":null,)"
       R"("display_name":null,"identity":null})"},
      {R"({"address":"h:1","tailscale_hostname":"t","is_qvd":true,"source":"tailscale"})",
       R"({"address":"h:1","hostname":"t","reachable":false,"is_wendro_daemon":true,"daemon_version":null,)"
       R"("display_name":null,"identity":null,"source":"tailscale"})"},
      {R"({"address":"h:1","hostname":"a","tailscale_hostname":"b"})", "refused: duplicate field `hostname`"},
      {R"({"address":"h:1","is_qvd":true,"is_wendro_daemon":true})", "refused: duplicate field `is_wendro_daemon`"},
      {R"({"address":"h:1","reachable":null})", "refused: invalid type: null, expected a boolean"},
      {R"({"hostname":"h"})", "refused: missing field `address`"},
      {R"([])", "refused: invalid length 0, expected struct DiscoveredNode with 8 elements"},
  });
  expect_rewrites<OsUserInfo>({
      {R"({"username":"u"})", R"({"username":"u","uid":null,"is_system":false,"home_dir":null})"},
      {R"(["u",0,true,"/home/u"])", R"({"username":"u","uid":0,"is_system":true,"home_dir":"/home/u"})"},
      {R"({"username":"u","uid":-1})", "refused: invalid value: integer `-1`, expected u32"},
      {R"({"username":"u","uid":4294967296})", "refused: invalid value: integer `4294967296`, expected u32"},
      {R"(["u",null,false,null,1])", "refused: invalid length 5, expected 4 elements in sequence"},
  });
}

TEST(NodeHistoryRecord, EveryKeyWritten) {
  expect_rewrites<NodeHistoryRecord>({
      {R"({"node_id":"$1","display_name":"n"})",
       R"({"node_id":"$1","display_name":"n","addresses":[],"identity_hex":null,"projects":[]})"},
      {R"(["$1","n",["a:1"],"ab",["$2"]])",
       R"({"node_id":"$1","display_name":"n","addresses":["a:1"],"identity_hex":"ab","projects":["$2"]})"},
      {R"({"node_id":"$1"})", "refused: missing field `display_name`"},
  });
}

TEST(WebRelayHello, ReadFromTheRelaysText) {
  const Case cases[] = {
      {R"({"client_id":"abc","extra":[1,{"x":null}]})", "abc"},
      {R"( ["ABC"] )", "ABC"},
      {R"({})", "missing field `client_id` at line 1 column 2"},
      {R"({"client_id":5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"([])", "invalid length 0, expected struct WebRelayHello with 1 element at line 1 column 2"},
      {R"({"client_id":"a"} x)", "trailing characters at line 1 column 19"},
  };
  for (const Case& c : cases) {
    auto r = rec::read_text<WebRelayHello>(c.input);
    EXPECT_EQ(r ? r->client_id : r.error().message(), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace wendro::family1test
