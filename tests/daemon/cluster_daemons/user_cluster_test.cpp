// A cluster formed and run the way a user does it, three daemons on one host: what a client
// may ask, and what the stored configuration keeps.

#include <signal.h>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"

namespace wendro::daemon::process_test {
namespace {

// The peers a `cluster_status` reply lists, as (node id, connected).
std::vector<std::pair<std::string, bool>> status_peers(const std::string& reply) {
  std::vector<std::pair<std::string, bool>> out;
  auto doc = json::parse(reply);
  const json::Value* cluster = doc ? doc->find("cluster") : nullptr;
  const json::Value* peers = cluster ? cluster->find("peers") : nullptr;
  if (!peers || !peers->is_array()) return out;
  for (const auto& p : peers->as_array()) {
    const auto* id = p.find("id");
    const auto* connected = p.find("connected");
    out.emplace_back(id && id->is_string() ? id->as_string() : "", connected && connected->is_bool() && connected->as_bool());
  }
  return out;
}

// A status request is a read: it leaves config.toml as it was, byte for byte, even though the
// three nodes share one host (the roster once dropped and renamed such entries), and a stopped
// node stays listed as an offline peer.
TEST_F(ClusterDaemons, AStatusRequestNeverRewritesTheStoredConfiguration) {
  write_cluster(3);
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) pids.push_back(start_node(i));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s, "two linked peers"))
        << slurp(stderr_of(i + 1));
  // The saves of a first start (the admitted members) are over once the file stops changing.
  std::string before = slurp(nodes_[0]->config());
  ASSERT_TRUE(test_support::eventually([&] {
    std::this_thread::sleep_for(500ms);
    auto now = slurp(nodes_[0]->config());
    return std::exchange(before, now) == now;
  }, 30s, "config.toml settled"));

  auto c = client_of(0);
  for (int round = 0; round < 3; ++round) {
    c->send_text(R"({"type":"cluster_status"})");
    auto reply = c->next_of_type("cluster_status");
    ASSERT_TRUE(reply);
    const auto peers = status_peers(*reply);
    ASSERT_EQ(peers.size(), 2u) << *reply;
    for (const auto& [id, connected] : peers) EXPECT_TRUE(connected) << id;
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(slurp(nodes_[0]->config()), before);
  for (const char* name : {"name = \"n2\"", "name = \"n3\""}) EXPECT_NE(before.find(name), std::string::npos) << before;

  ::kill(pids[2], SIGTERM);
  ASSERT_EQ(wait_exit(pids[2]), 0);
  ASSERT_TRUE(test_support::eventually([&] { return metric(0, "wendro_cluster_peers_connected") == "1"; }, 60s, "one linked peer"));
  c->send_text(R"({"type":"cluster_status"})");
  auto reply = c->next_of_type("cluster_status");
  ASSERT_TRUE(reply);
  const auto peers = status_peers(*reply);
  ASSERT_EQ(peers.size(), 2u) << *reply;
  for (const auto& [id, connected] : peers) EXPECT_EQ(connected, id != nodes_[2]->id.to_string()) << id;
  EXPECT_EQ(slurp(nodes_[0]->config()), before);
}

}  // namespace
}  // namespace wendro::daemon::process_test
