// Node and cluster status records: defaults, older key names, required peers and array forms
// whose required element comes late.

#include <fmt/format.h>

#include "protocol/cluster/cluster_info.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

// The first `n` elements of a valid array form: every optional value null, every default given.
std::string first_of(std::initializer_list<const char*> all, std::size_t n) {
  std::string out = "[";
  for (const char* e : all) {
    // Tested before anything is appended, so n = 0 gives "[]" and an n beyond the list gives the
    // whole list. The final decrement wraps the unsigned n, but the loop ends there and n is not
    // read again.
    if (n-- == 0) break;
    // A size above 1 means an element already follows the bracket, so the first one gets no comma.
    // The std::string is needed because two const char pointers cannot be added.
    out += (out.size() > 1 ? "," : "") + std::string(e);
  }
  return ids(out + "]");
}
// The elements follow the key order that the first case below writes: counting from 0, element 5
// is connected, 21 is storage and 29 is host. A field inserted before storage shifts the cuts at
// 21 and 22 used in the test.
const std::initializer_list<const char*> kNodeInfo = {
    "\"$1\"", "null", "\"leader\"", "\"a\"", "\"p\"", "false", "null", "null", "null", "[]", "null", "null", "null", "null",
    "null", "[]", "null", "0", "[]", "null", "null", "null", "false", "null", "null", "null", "null", "null", "false", "null"};
// Here the last element without a default is number 17 counting from 0, so a cut at 17 is refused
// and one at 18 is accepted.
const std::initializer_list<const char*> kClusterInfo = {
    "\"$1\"", "null", "[]", "null", "[]", "null", "null", "null", "null", "null", "null", "[]", "null", "0",
    "[]", "null", "null", "null", "false", "null", "null", "null", "false", "null", "[]", "[]", "null"};

TEST(NodeInfo, DefaultsAliasesAndArrayForm) {
  // The four keys NodeInfo cannot do without, left open so that each case can add more and close
  // the object.
  const std::string least = R"({"id":"$1","role":"leader","address":"a","peer_address":"p")";
  // Left out, connected becomes true, yet null is refused. A repeated role is reported as a
  // duplicate before its value "follower" is judged. The array ["$1"] is refused for length 2, not
  // 1, because display_name at position 1 has a default and role at position 2 has none.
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
  // Cutting the list at 22 must read the same as all 30 elements, which shows that the last eight
  // fall back to the values spelled out in kNodeInfo.
  EXPECT_EQ(record_rewrite<NodeInfo>(first_of(kNodeInfo, 30)), record_rewrite<NodeInfo>(first_of(kNodeInfo, 22)));
  auto info = rec::read<NodeInfo>(*json::parse(first_of(kNodeInfo, 22)));
  // The lines after this dereference info, so a failed read has to stop the test here.
  ASSERT_TRUE(info) << info.error().message();
  // The false for connected comes from element 5 of the array, since its default is true; web_tls
  // lies beyond the cut and takes its default.
  EXPECT_FALSE(info->connected || info->storage || info->web_tls);
}

TEST(ClusterInfo, RequiredPeersAndArrayForm) {
  // Refusals inside nested records come out without a path: the missing role belongs to the peer
  // $2, the missing vault to a blocked peer. The key id is not accepted in place of node_id.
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
  // Mixes both forms: an object whose vault_blocked_peers entry is itself an array, read by
  // position. The key chat_workspaces_dir is the older name and must land in agent_workspaces_dir.
  auto v = json::parse(ids(R"({"node_id":"$1","peers":[],"chat_workspaces_dir":"/w","role":"x","trust_zones":null,)"
                           R"("vault_blocked_peers":[["$2","notes"]]})"));
  auto info = rec::read<ClusterInfo>(*v);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->agent_workspaces_dir, "/w");
  // Stops the test before the index below could reach into an empty vector.
  ASSERT_EQ(info->vault_blocked_peers.size(), 1u);
  EXPECT_EQ(info->vault_blocked_peers[0].vault, "notes");
  EXPECT_FALSE(info->trust_zones);
}

}  // namespace
}  // namespace wendro::protocoltest
