// Two daemons that know each other only by their tunnel endpoints ("tunnel:" peer addresses),
// with the test relay: they link as a cluster through the tunnel, each advertises its endpoint,
// a session made on one is listed by the other, and a node claim asked of one for the other is
// signed there.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/tunnel_relay.hpp"

namespace wendro::daemon::process_test {
namespace {

class TunnelCluster : public ClusterDaemons {
 protected:
  // The cluster of write_cluster, every peer address its tunnel endpoint, and the tunnel on.
  void write_tunnel_cluster() {
    write_cluster(2);
    for (const auto& self : nodes_) {
      std::ostringstream toml;
      std::vector<std::string> peers;
      for (const auto& other : nodes_)
        if (other != self) peers.push_back("tunnel:" + identity::public_key_hex(*other->key));
      toml << "bind = \"127.0.0.1\"\nport = " << self->client.port() << "\ntoken = \"" << kToken << "\"\n"
           << "[tunnel]\nenabled = true\nrelay_url = \"" << relay_.url << "\"\n"
           << "[cluster]\nnode_id = \"" << self->id.to_string() << "\"\ncluster_token = \"" << kClusterToken << "\"\n"
           << "peer_port = " << self->peer.port() << "\npeers = " << toml_list(peers) << "\n"
           << "advertise_addresses = [\"127.0.0.1:" << self->client.port() << "\"]\nmembers = []\n";
      for (const auto& other : nodes_) {
        if (other == self) continue;
        toml << "[[cluster.peer_nodes]]\nnode_id = \"" << other->id.to_string() << "\"\nname = \""
             << other->dir.filename().string() << "\"\naddresses = [\"tunnel:" << identity::public_key_hex(*other->key)
             << "\"]\nidentity = \"" << identity::public_key_hex(*other->key) << "\"\n";
      }
      std::ofstream(self->config()) << toml.str();
    }
  }

  test_support::TunnelRelay relay_;
};

TEST_F(TunnelCluster, TwoNodesLinkThroughTheTunnel) {
  write_tunnel_cluster();
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(wait_for_log(i + 1, "Wendro Tunnel endpoint bound")) << "node " << i + 1;
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "a linked peer"))
        << "node " << i + 1;
  }
  EXPECT_GE(count_in_log(0, "tunnel peer connected") + count_in_log(1, "tunnel peer connected"), 1u)
      << "the link came in over the tunnel";
  // Each node advertises its endpoint in its hello: the other's status shows it.
  const std::string first_endpoint = identity::public_key_hex(*nodes_[0]->key);
  auto status = client_of(1);
  status->send_text(R"({"type":"cluster_status"})");
  auto listed = status->next_of_type("cluster_status");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find(R"("tunnel_endpoint_id":")" + first_endpoint + "\""), std::string::npos) << *listed;
  // A claim for node 1 asked of node 2 is signed by node 1's endpoint.
  status->send_text(R"({"type":"sign_node_claim","account":"*","node_id":")" + nodes_[0]->id.to_string() + "\"}");
  auto claim = status->next_of_type("node_claim");
  ASSERT_TRUE(claim);
  EXPECT_NE(claim->find(R"("endpoint_id":")" + first_endpoint + "\""), std::string::npos) << *claim;
  const std::string session = open_session(0, "made-on-1", "sleep 600");
  ASSERT_FALSE(session.empty());
  EXPECT_TRUE(test_support::eventually([&] { return lists(1, session); }, 30s, "node 2 lists node 1's session"));
}

}  // namespace
}  // namespace wendro::daemon::process_test
