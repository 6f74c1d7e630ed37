// A cluster formed and run the way a user does it, three daemons on one host: what a client
// may ask, and what the stored configuration keeps.

#include <signal.h>

#include <cctype>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"

namespace wendro::daemon::process_test {
namespace {

// The peers `wendro cluster-status` prints, as (node id, connected).
std::vector<std::pair<std::string, bool>> status_peers(const std::string& printed) {
  std::vector<std::pair<std::string, bool>> out;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    auto id = Uuid::parse(line.substr(0, line.find(' ')));
    if (!id) continue;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.emplace_back(id->to_string(), line.ends_with(" yes"));
  }
  return out;
}

// The member records a stored configuration holds, in its order.
std::string stored_members(const std::string& config) {
  std::istringstream lines(config);
  std::string members;
  bool in = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[")) in = line == "[[cluster.members]]";
    if (in) members += line + "\n";
  }
  return members;
}

// `wendro cluster-status` is a read: it leaves config.toml as it was, byte for byte, even though the
// three nodes share one host (the roster once dropped and renamed such entries), and a stopped
// node stays listed as an offline peer.
TEST_F(ClusterDaemons, AStatusRequestNeverRewritesTheStoredConfiguration) {
  write_cluster(3);
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) pids.push_back(start_node(i));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s, "two linked peers"))
        << slurp(stderr_of(i + 1));
  // The saves of a first start (the admitted members) are over once every node stores the
  // same members and the file stops changing: a pause in the middle of the merging is no end.
  std::string before = slurp(nodes_[0]->config());
  ASSERT_TRUE(test_support::eventually([&] {
    std::this_thread::sleep_for(500ms);
    auto now = slurp(nodes_[0]->config());
    const std::string members = stored_members(now);
    bool agreed = true;
    for (int i : {1, 2}) agreed = agreed && stored_members(slurp(nodes_[i]->config())) == members;
    return std::exchange(before, now) == now && agreed;
  }, 60s, "config.toml settled", [&] { return before; }));

  for (int round = 0; round < 3; ++round) {
    const auto status = wendro(0, {"cluster-status"});
    ASSERT_EQ(status.status, 0) << status.err;
    const auto peers = status_peers(status.out);
    ASSERT_EQ(peers.size(), 2u) << status.out;
    for (const auto& [id, connected] : peers) EXPECT_TRUE(connected) << status.out;
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(slurp(nodes_[0]->config()), before);
  for (const char* name : {"name = \"n2\"", "name = \"n3\""}) EXPECT_NE(before.find(name), std::string::npos) << before;

  ::kill(pids[2], SIGTERM);
  ASSERT_EQ(wait_exit(pids[2]), 0);
  ASSERT_TRUE(test_support::eventually([&] { return metric(0, "wendro_cluster_peers_connected") == "1"; }, 60s, "one linked peer"));
  const auto status = wendro(0, {"cluster-status"});
  ASSERT_EQ(status.status, 0) << status.err;
  const auto peers = status_peers(status.out);
  ASSERT_EQ(peers.size(), 2u) << status.out;
  for (const auto& [id, connected] : peers) EXPECT_EQ(connected, id != nodes_[2]->id.to_string()) << status.out;
  EXPECT_EQ(slurp(nodes_[0]->config()), before);
}

// The membership requests served by a node in a cluster: their refusals, an admission that
// every member takes, and a revocation that cuts the node off and rotates the token.
TEST_F(ClusterDaemons, MembersAreAdmittedAndRevokedInARunningCluster) {
  write_cluster(3);
  for (int i = 0; i < 3; ++i) start_node(i);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s, "two linked peers"))
        << slurp(stderr_of(i + 1));
  auto c = client_of(0);
  auto ask = [&](const std::string& request) {
    c->send_text(request);
    auto reply = c->next_of_type("cluster_action_ack");
    return reply ? *reply : std::string();
  };
  const std::string own = identity::public_key_hex(*nodes_[0]->key);
  const std::string third = identity::public_key_hex(*nodes_[2]->key);
  std::string upper = third;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Refusal {
    std::string request, message;
  };
  const std::vector<Refusal> refusals = {
      {R"({"type":"admit_member","node_id":")" + Uuid::v4().to_string() + R"(","identity":")" + upper + R"("})",
       "Identity must be 64 lowercase hexadecimal characters."},
      {R"({"type":"admit_member","node_id":")" + nodes_[0]->id.to_string() + R"(","identity":")" + third + R"("})",
       "This node is always a member of its own cluster."},
      {R"({"type":"revoke_member","identity":")" + own + R"("})",
       "This node cannot revoke itself here; remove it from the cluster instead."},
      {R"({"type":"revoke_member","identity":")" + identity::public_key_hex(*identity::generate_identity()) + R"("})",
       "No cluster node has this identity."},
  };
  for (const auto& r : refusals) {
    const auto reply = ask(r.request);
    EXPECT_NE(reply.find(R"("ok":false)"), std::string::npos) << reply;
    EXPECT_NE(reply.find(r.message), std::string::npos) << reply;
  }

  // A key for a node the cluster has never seen is admitted, and every member holds it.
  const auto newcomer = *identity::generate_identity();
  const Uuid newcomer_id = Uuid::v4();
  const auto admitted = ask(R"({"type":"admit_member","node_id":")" + newcomer_id.to_string() + R"(","identity":")" +
                            identity::public_key_hex(newcomer) + R"("})");
  EXPECT_NE(admitted.find(R"("ok":true)"), std::string::npos) << admitted;
  EXPECT_NE(admitted.find("Admitted " + identity::identity_fingerprint(newcomer.public_key()) + " as node " +
                          newcomer_id.to_string() + "."),
            std::string::npos)
      << admitted;
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(test_support::eventually([&] {
      auto other = client_of(i);
      other->send_text(R"({"type":"get_cluster_members"})");
      auto members = other->next_of_type("cluster_members");
      return members && members->find(newcomer_id.to_string()) != std::string::npos;
    }, 30s, "the admission on every member")) << "node " << i + 1;

  // Revoking the third node: its links close and the token moves on without it.
  const auto revoked = ask(R"({"type":"revoke_member","identity":")" + third + R"("})");
  EXPECT_NE(revoked.find(R"("ok":true)"), std::string::npos) << revoked;
  EXPECT_NE(revoked.find("(node " + nodes_[2]->id.to_string() + ")."), std::string::npos) << revoked;
  EXPECT_TRUE(c->next_of_type("cluster_token_rotated")) << slurp(stderr_of(1));
  for (int i : {0, 1})
    EXPECT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "one linked peer"))
        << "node " << i + 1 << "\n" << slurp(stderr_of(i + 1));
}

}  // namespace
}  // namespace wendro::daemon::process_test
