// Client notices, change entries, discovered nodes, node history and the relay greeting: older
// key names, what the writer leaves out, and array forms.

#include <fmt/format.h>

#include "protocol/node/change_history.hpp"
#include "protocol/node/change_kind_text.hpp"
#include "protocol/node/client_notice.hpp"
#include "protocol/node/discovery.hpp"
#include "protocol/node/node_history.hpp"
#include "protocol/node/web_relay_hello.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// Feeds JSON texts to the node records and compares what is written back, or the refusal, with an
// expected text. Most tables pair an input with its rewritten form, which shows key order,
// defaults and which absent values are left out or written as null. The other tests check
// ready-made notices, the parsing of change kinds and a greeting read directly from text, where
// errors also carry a position. The `$1` and `$2` in the texts are placeholders for ids.
TEST(ClientNotice, AbsentDetailAndSessionLeftOut) {
  // Keys come out in one fixed order whatever order they arrived in, and a null `detail` is
  // dropped just like an absent one.
  expect_rewrites<ClientNotice>({
      {R"({"message":"m","code":"output_backpressure","level":"warning"})",
       R"({"level":"warning","code":"output_backpressure","message":"m"})"},
      {R"({"level":"info","code":"output_lagged","message":"m","detail":null,"session_id":"$1"})",
       R"({"level":"info","code":"output_lagged","message":"m","session_id":"$1"})"},
      {R"({"level":"notice","code":"output_lagged","message":"m"})",
       "refused: unknown variant `notice`, expected `info` or `warning`"},
  });
  // Here absent values are written as null instead. The fields inside `kind` depend on its own
  // tag: an app gets `app_version` even when it is null, while for a cli the given `app_version`
  // is not written at all.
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
  // Must be the id that `$1` stands for, or the expected texts would not match.
  const Uuid session = *Uuid::parse(kId);
  // Counts 1 and 3 cover "chunk" and "chunks". The lagged and shed notices share level, code and
  // message, so only `detail` tells them apart.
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

// The wire text for AgentWorkspace is "chat_workspace". Neither the enumerator's name nor its
// snake case form is accepted, and case and leading blanks count.
TEST(ChangeEntry, KindsAreReadFromTheirExactWireText) {
  EXPECT_EQ(parse_change_kind("chat_workspace"), ChangeKind::AgentWorkspace);
  EXPECT_EQ(parse_change_kind("ssh_connection"), ChangeKind::SshConnection);
  for (std::string_view refused : {"Config", " config", "AgentWorkspace", "agent_workspace", ""})
    EXPECT_FALSE(parse_change_kind(refused)) << refused;
}

TEST(ChangeEntry, EveryKeyWrittenAndEveryArrayElementNeeded) {
  // Holds the keys after `at`, without braces, so that each row can put its own beginning in
  // front.
  const std::string rest = R"("kind":"chat_workspace","action":"pre_update","target_id":"t","target_name":"n",)"
                           R"("actor":"a","summary":"s","restorable":true)";
  const std::string written = R"({"id":"$1","node_id":null,"at":-5,)" + rest + "}";
  // As an object the entry may lack `node_id`, which is then written as null. As an array it needs
  // all ten elements, with null holding the place of `node_id`; nine are refused.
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
  // The same rule holds here: an object may leave out `before` and `after`, but an array of two
  // elements is refused although the third could be null.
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
  // The closing brace is left off so that a row can finish the object with or without `source`.
  const std::string written = R"({"address":"h:1","hostname":null,"reachable":false,"is_wendro_daemon":false,)"
                              R"("daemon_version":null,"display_name":null,"identity":null)";
  // Unlike a change entry, this record accepts a short array and fills the rest with defaults, as
  // long as the address is there. An older key name fills the same field as the newer one, so
  // giving both `tailscale_hostname` and `hostname` counts as a duplicate. An absent `reachable`
  // reads as false, but an explicit null is refused.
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
  // A `uid` of 0 is a real value and stays distinct from null. The range is that of 32 unsigned
  // bits, so 4294967296, one above the largest value, is refused. An array may not be longer than
  // the four fields.
  expect_rewrites<OsUserInfo>({
      {R"({"username":"u"})", R"({"username":"u","uid":null,"is_system":false,"home_dir":null})"},
      {R"(["u",0,true,"/home/u"])", R"({"username":"u","uid":0,"is_system":true,"home_dir":"/home/u"})"},
      {R"({"username":"u","uid":-1})", "refused: invalid value: integer `-1`, expected u32"},
      {R"({"username":"u","uid":4294967296})", "refused: invalid value: integer `4294967296`, expected u32"},
      {R"(["u",null,false,null,1])", "refused: invalid length 5, expected 4 elements in sequence"},
  });
}

TEST(NodeHistoryRecord, EveryKeyWritten) {
  // Absent lists are written as empty arrays and an absent `identity_hex` as null, but
  // `display_name` has no default.
  expect_rewrites<NodeHistoryRecord>({
      {R"({"node_id":"$1","display_name":"n"})",
       R"({"node_id":"$1","display_name":"n","addresses":[],"identity_hex":null,"projects":[]})"},
      {R"(["$1","n",["a:1"],"ab",["$2"]])",
       R"({"node_id":"$1","display_name":"n","addresses":["a:1"],"identity_hex":"ab","projects":["$2"]})"},
      {R"({"node_id":"$1"})", "refused: missing field `display_name`"},
  });
}

TEST(WebRelayHello, ReadFromTheRelaysText) {
  // Unknown keys are skipped with everything nested in them, and blanks around the value are
  // allowed. Columns count from 1: in the row with the number, the brace, the quoted key and the
  // colon take columns 1 to 13, so the 5 is at 14. Anything but blanks after the value is an
  // error, here the x at column 19.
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
    // `expected` holds the client id when the text is read and the error message when it is not.
    EXPECT_EQ(r ? r->client_id : r.error().message(), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace wendro::protocoltest
