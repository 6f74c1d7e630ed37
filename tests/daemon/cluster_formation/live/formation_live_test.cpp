// Forming a cluster with real daemons: two that run alone become one cluster through one
// request (the first adopts the second over its client port, both restart into cluster mode,
// link, and a session opened on the second is listed by the first); then the roster requests
// of a running cluster, ending with one node removing the other.

#include <csignal>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "tests/support/process_scan.hpp"

namespace wendro::daemon::process_test {
namespace {

class Adoption : public ClusterDaemons {
 protected:
  void TearDown() override {
    // Restarted daemons are nobody's children: they are found by their configurations' paths.
    for (const auto& node : nodes_)
      for (pid_t pid : test_support::processes_naming(node->config().string())) ::kill(pid, SIGKILL);
    ClusterDaemons::TearDown();
  }

  // Nodes that run alone: a `[cluster]` section with their ids and ports, no peers.
  void write_standalone(int n) {
    for (int i = 0; i < n; ++i) {
      auto node = std::make_unique<Node>();
      node->dir = root_ / ("n" + std::to_string(i + 1));
      fs::create_directories(node->dir / "config");
      fs::create_directories(node->dir / "data");
      std::ofstream(node->config()) << "bind = \"127.0.0.1\"\nport = " << node->client.port() << "\ntoken = \"" << kToken
                                    << "\"\n[cluster]\nnode_id = \"" << node->id.to_string() << "\"\npeer_port = "
                                    << node->peer.port() << "\n";
      nodes_.push_back(std::move(node));
    }
  }

  std::string adopt_request(int remote, const std::string& credential) {
    return R"({"type":"adopt_node","remote_ip":"127.0.0.1","remote_port":)" + std::to_string(nodes_[remote]->client.port()) +
           R"(,"credential":)" + credential + R"(,"our_advertise_address":"127.0.0.1:)" +
           std::to_string(nodes_[0]->client.port()) + R"(","display_name":"second"})";
  }

  bool healthy(int i) {
    auto health = request(nodes_[i]->client.port(), http::verb::get, "/health");
    return health && health->status == 200;
  }
};

TEST_F(Adoption, TwoLoneDaemonsBecomeOneClusterAndBothRestart) {
  write_standalone(2);
  const pid_t first = start_node(0), second = start_node(1);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(wait_for_log(i + 1, "listening")) << slurp(stderr_of(i + 1));

  auto c = client_of(0);
  // Alone, the cluster requests are refused with the text that says how to make a cluster.
  const std::string other = nodes_[1]->id.to_string();
  c->send_text(R"({"type":"remove_node","node_id":")" + other + R"("})");
  auto alone = c->next_of_type("error");
  ASSERT_TRUE(alone);
  EXPECT_NE(alone->find("use InitCluster or AdoptNode to set up clustering"), std::string::npos) << *alone;
  c->send_text(R"({"type":"rename_node","node_id":")" + other + R"(","name":"x"})");
  auto rename = c->next_of_type("error");
  ASSERT_TRUE(rename);
  EXPECT_NE(rename->find("cluster mode not enabled"), std::string::npos) << *rename;

  // A wrong token is never sent: the remote cannot prove it knows it, and nothing changes.
  c->send_text(adopt_request(1, R"({"kind":"token","token":"0000000000000000000000000000000000000000000000000000000000000000"})"));
  auto refused = c->next_of_type("cluster_action_ack");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find(R"("ok":false)"), std::string::npos) << *refused;
  EXPECT_NE(refused->find("could not prove it knows this token"), std::string::npos) << *refused;

  c->send_text(adopt_request(1, R"({"kind":"token","token":")" + kToken + R"("})"));
  auto adopted = c->next_of_type("cluster_action_ack", 120s);
  ASSERT_TRUE(adopted) << slurp(stderr_of(1)) << slurp(stderr_of(2));
  EXPECT_NE(adopted->find(R"("action":"adopt_node","ok":true,"message":"Remote node adopted and cluster initialized. Both daemons will restart.")"),
            std::string::npos)
      << *adopted;

  EXPECT_GE(wait_exit(first, 60s), 0) << "the adopting daemon restarts";
  EXPECT_GE(wait_exit(second, 60s), 0) << "the adopted daemon restarts";
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(test_support::eventually([&] { return healthy(i); }, 60s, "the restarted daemon answering")) << slurp(stderr_of(i + 1));
    EXPECT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "the other node linked"))
        << slurp(stderr_of(i + 1));
  }
  // Each lists the other as a connected peer.
  for (int i = 0; i < 2; ++i) {
    auto status = client_of(i);
    status->send_text(R"({"type":"cluster_status"})");
    auto reply = status->next_of_type("cluster_status");
    ASSERT_TRUE(reply);
    const std::string other = nodes_[1 - i]->id.to_string();
    EXPECT_NE(reply->find(R"("id":")" + other + "\""), std::string::npos) << *reply;
    EXPECT_NE(reply->find(R"("connected":true)"), std::string::npos) << *reply;
  }
  // A session opened on the second node is listed on the first.
  const std::string session = open_session(1, "adopted", "sleep 60");
  ASSERT_FALSE(session.empty());
  EXPECT_TRUE(test_support::eventually([&] { return lists(0, session); }, 30s, "node 1 listing node 2's session"));
}

TEST_F(Adoption, RosterRequestsOfARunningClusterEndWithARemoval) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "linked"))
        << slurp(stderr_of(i + 1));
  auto c = client_of(0);
  const std::string self = nodes_[0]->id.to_string(), peer = nodes_[1]->id.to_string();

  c->send_text(R"({"type":"rename_node","node_id":")" + self + R"(","name":"  alpha  "})");
  auto renamed = c->next_of_type("cluster_action_ack");
  ASSERT_TRUE(renamed);
  EXPECT_NE(renamed->find(R"(Node renamed to \"alpha\")"), std::string::npos) << *renamed;

  std::string upper = identity::public_key_hex(*nodes_[1]->key);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  c->send_text(R"({"type":"trust_peer_identity","node_id":")" + peer + R"(","identity":" )" + upper + R"( "})");
  auto trusted = c->next_of_type("cluster_action_ack");
  ASSERT_TRUE(trusted);
  EXPECT_NE(trusted->find(R"("ok":true,"message":"Trusted the new identity of n2.")"), std::string::npos) << *trusted;
  c->send_text(R"({"type":"trust_peer_identity","node_id":")" + self + R"(","identity":")" + upper + R"("})");
  auto own = c->next_of_type("cluster_action_ack");
  ASSERT_TRUE(own);
  EXPECT_NE(own->find("That is this node; its own identity needs no trust."), std::string::npos) << *own;

  c->send_text(R"({"type":"trigger_sync"})");
  auto synced = c->next_of_type("cluster_action_ack");
  ASSERT_TRUE(synced);
  EXPECT_NE(synced->find("snapshot broadcast sent to all peers"), std::string::npos) << *synced;

  c->send_text(R"({"type":"update_cluster_config","keyboard_shortcuts":{"ctrl+k":"kill"}})");
  auto settings = c->next_of_type("cluster_action_ack");
  ASSERT_TRUE(settings);
  EXPECT_NE(settings->find("Cluster config saved and applied to cluster."), std::string::npos) << *settings;

  c->send_text(R"({"type":"remove_peer_address","address":")" + nodes_[1]->peer_address() + R"("})");
  auto linked = c->next_of_type("cluster_action_ack");
  ASSERT_TRUE(linked);
  EXPECT_NE(linked->find("has a live link, so a node answers there. Remove that node instead."), std::string::npos) << *linked;

  c->send_text(R"({"type":"remove_node","node_id":")" + peer + R"("})");
  auto removed = c->next_of_type("cluster_action_ack");
  ASSERT_TRUE(removed);
  EXPECT_NE(removed->find("Peer " + peer.substr(0, 8) + " removed from cluster"), std::string::npos) << *removed;
  auto rotated = c->next_of_type("cluster_token_rotated");
  ASSERT_TRUE(rotated) << slurp(stderr_of(1));
  EXPECT_NE(rotated->find(R"("revoked":[{"node_id":")" + peer), std::string::npos) << *rotated;
  EXPECT_TRUE(test_support::eventually([&] { return metric(0, "wendro_cluster_peers_connected") == "0"; }, 30s, "the link gone"));
  // The removal is kept: the roster no longer names the node and a removal mark stands.
  const std::string saved = slurp(nodes_[0]->config());
  EXPECT_EQ(saved.find("name = \"n2\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("[[cluster.removed_nodes]]"), std::string::npos) << saved;
}

}  // namespace
}  // namespace wendro::daemon::process_test
