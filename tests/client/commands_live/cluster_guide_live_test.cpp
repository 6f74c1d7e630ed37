// docs/cluster.md followed step by step with the built `wendrod` and `wendro` on one machine:
// three nodes formed by hand, then a fourth added with `wendro node members admit`. What the
// test writes into config.toml is what the document tells a user to write.

#include <signal.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"

namespace wendro::daemon::process_test {
namespace {

using namespace std::chrono_literals;

class ClusterGuide : public ClusterDaemons {
 protected:
  // A node's folder with the few keys a user sets before the first start: where it listens,
  // its admin token, and its peer port (one machine: every node its own ports).
  void add_node() {
    auto node = std::make_unique<Node>();
    node->dir = root_ / ("n" + std::to_string(nodes_.size() + 1));
    fs::create_directories(node->dir / "config");
    std::ofstream(node->config()) << "bind = \"127.0.0.1\"\nport = " << node->client.port() << "\ntoken = \"" << kToken
                                  << "\"\n[cluster]\npeer_port = " << node->peer.port() << "\n";
    nodes_.push_back(std::move(node));
  }

  // Step 1: start once, read the node id and identity, stop.
  void first_start(int i, std::string& identity) {
    const pid_t pid = start(100 + i, nodes_[i]->config());
    ASSERT_TRUE(wait_for_log(100 + i, "listening: ")) << slurp(stderr_of(100 + i));
    auto shown = wendro(i, {"identity", "show"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(shown.out, m, std::regex("Identity: +([0-9a-f]{64})"))) << shown.out;
    identity = m[1];
    ASSERT_TRUE(std::regex_search(shown.out, m, std::regex("Node id: +([0-9a-f-]{36})"))) << shown.out;
    nodes_[i]->id = *Uuid::parse(m[1].str());
    ::kill(pid, SIGTERM);
    ASSERT_EQ(wait_exit(pid), 0);
  }

  // Steps 2 and 3: the shared cluster token, this node's advertise address, and one roster
  // entry for each of the other nodes.
  void write_roster(int i, const std::string& cluster_token, const std::vector<int>& others,
                    const std::vector<std::string>& identities) {
    std::string text = slurp(nodes_[i]->config());
    text = std::regex_replace(text, std::regex("cluster_token = \"[^\"]*\""), "cluster_token = \"" + cluster_token + "\"");
    text = std::regex_replace(text, std::regex("advertise_addresses = \\[[^\\]]*\\]"),
                              "advertise_addresses = [\"127.0.0.1:" + std::to_string(nodes_[i]->client.port()) + "\"]");
    text = std::regex_replace(text, std::regex("\npeer_nodes = \\[\\]"), "");
    for (int o : others) {
      text += "\n[[cluster.peer_nodes]]\nnode_id = \"" + nodes_[o]->id.to_string() + "\"\nname = \"" +
              nodes_[o]->dir.filename().string() + "\"\naddresses = [\"" + nodes_[o]->peer_address() + "\"]\nidentity = \"" +
              identities[o] + "\"\n";
    }
    std::ofstream(nodes_[i]->config()) << text;
  }

  bool linked(int i, int peers) {
    return test_support::eventually(
        [&] { return metric(i, "wendro_cluster_peers_connected") == std::to_string(peers); }, 60s, "linked peers");
  }
};

TEST_F(ClusterGuide, ThreeNodesFormedByHandThenAFourthAdded) {
  std::vector<std::string> identities(4);
  for (int i = 0; i < 4; ++i) add_node();
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(first_start(i, identities[i]));
  const std::string token = [&] {
    std::smatch m;
    const std::string text = slurp(nodes_[0]->config());
    return std::regex_search(text, m, std::regex("cluster_token = \"([^\"]*)\"")) ? m[1].str() : std::string();
  }();
  ASSERT_FALSE(token.empty());
  for (int i = 0; i < 3; ++i) {
    std::vector<int> others;
    for (int o = 0; o < 3; ++o)
      if (o != i) others.push_back(o);
    write_roster(i, token, others, identities);
  }
  // Step 4: the three start in cluster mode and link.
  for (int i = 0; i < 3; ++i) start(10 + i, nodes_[i]->config());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(wait_for_log(10 + i, "admitting the pinned peers of this cluster as members")) << slurp(stderr_of(10 + i));
    ASSERT_TRUE(linked(i, 2)) << slurp(stderr_of(10 + i));
  }
  auto status = wendro(0, {"cluster-status"});
  ASSERT_EQ(status.status, 0) << status.err;
  for (int o : {1, 2}) EXPECT_NE(status.out.find(nodes_[o]->id.to_string()), std::string::npos) << status.out;

  // Adding D: its first start, its roster, its admission on a running member, its start.
  ASSERT_NO_FATAL_FAILURE(first_start(3, identities[3]));
  write_roster(3, token, {0, 1, 2}, identities);
  auto admitted = wendro(0, {"node", "members", "admit", nodes_[3]->id.to_string(), identities[3]});
  ASSERT_EQ(admitted.status, 0) << admitted.err << slurp(stderr_of(10));
  EXPECT_NE(admitted.out.find("Admitted "), std::string::npos) << admitted.out;
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(test_support::eventually([&] {
      return wendro(i, {"node", "members"}).out.find(nodes_[3]->id.to_string()) != std::string::npos;
    }, 30s, "the admission gossiped")) << "node " << i + 1;
  start(13, nodes_[3]->config());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(linked(i, 3)) << "node " << i + 1 << "\n" << slurp(stderr_of(10 + i));
}

}  // namespace
}  // namespace wendro::daemon::process_test
