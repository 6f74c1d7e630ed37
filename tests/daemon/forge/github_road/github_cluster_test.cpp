// Two real daemons in one cluster, the GitHub account hosted (with its token) on the second:
// the first node carries a client's GitHub requests there and passes the answer back, so a
// client of either node reads the account; the first node never holds the token. The host's
// polled snapshots reach the first node's clients unasked.

#include <cstdlib>
#include <functional>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "tests/daemon/forge/github_road/github_fake.hpp"

namespace wendro::daemon::process_test {
namespace {

using github_road::GithubFake;
using github_road::write_endpoints;

const std::string kHostToken = "ghp_cluster_host_token_31ab";
const std::string kAccount = "7a1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f";

class GithubCluster : public ClusterDaemons {
 protected:
  void TearDown() override {
    ::unsetenv("WENDRO_TEST_FORGE_ENDPOINTS");
    ClusterDaemons::TearDown();
  }
  std::optional<std::string> ask(int i, const std::string& request, std::string_view type) {
    auto c = client_of(i);
    if (!c->connected()) return std::nullopt;
    c->send_text(request);
    return c->next_of_type(type, std::chrono::seconds(60));
  }
  // Both nodes list the account; only the second holds its token and polls it. `between` runs
  // once the first node serves and before the second starts.
  void start_pair(const std::function<void()>& between = {}) {
    fake_.accept(kHostToken);
    write_endpoints(root_ / "endpoints", fake_.base());
    ::setenv("WENDRO_TEST_FORGE_ENDPOINTS", (root_ / "endpoints").c_str(), 1);
    write_cluster(2);
    for (int i = 0; i < 2; ++i) {
      std::ofstream toml(nodes_[i]->config(), std::ios::app);
      toml << "[[github.accounts]]\nid = \"" << kAccount << "\"\nname = \"work\"\nhost_node_id = \""
           << nodes_[1]->id.to_string() << "\"\n";
      if (i == 1) toml << "[github.tokens.\"" << kAccount << "\"]\ntoken = \"" << kHostToken << "\"\n";
    }
    start_node(0);
    if (between) {
      ASSERT_TRUE(test_support::eventually([&] { return metric(0, "wendro_cluster_peers_connected").has_value(); }, 60s,
                                           "the first node serves"));
      between();
    }
    start_node(1);
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "linked"))
          << slurp(stderr_of(i + 1));
  }
  GithubFake fake_;
};

// The first node never polls the account: a snapshot of it that its client hears unasked was
// published by the host and carried over the peer link.
TEST_F(GithubCluster, TheHostsPolledSnapshotReachesTheOtherNodesClients) {
  std::unique_ptr<WsClient> watcher;
  start_pair([&] { watcher = client_of(0); });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(watcher && watcher->connected());
  std::optional<std::string> pushed;
  for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    pushed = watcher->next_of_type("github_snapshot", 60s);
    if (!pushed || pushed->find(kAccount) != std::string::npos) break;
  }
  ASSERT_TRUE(pushed) << "GitHub asked " << fake_.forge().received().size() << " times; "
                      << fake_.forge().count("GET", "/user/repos") << " repository listings";
  EXPECT_NE(pushed->find(kAccount), std::string::npos) << *pushed;
  EXPECT_NE(pushed->find("acme/app"), std::string::npos) << "the host's polled repositories: " << *pushed;
  EXPECT_EQ(pushed->find(kHostToken), std::string::npos);
}

TEST_F(GithubCluster, ARequestOnAnyNodeIsServedWhereTheAccountLives) {
  start_pair();
  if (HasFatalFailure()) return;

  const std::string run = R"({"type":"get_github_run","account_id":")" + kAccount + R"(","repo":"acme/app","run_id":900})";
  for (int i = 0; i < 2; ++i) {
    auto detail = ask(i, run, "github_run_detail");
    ASSERT_TRUE(detail) << "node " << i + 1;
    EXPECT_NE(detail->find("\"id\":900"), std::string::npos) << *detail;
  }
  // An account no node has is refused on the receiving node, with the action's own reply.
  const std::string merge = R"({"type":"github_pull_action","account_id":")" + Uuid::v4().to_string() +
                            R"(","repo":"acme/app","number":12,"action":{"kind":"merge"},"request_id":"m1"})";
  auto refused = ask(0, merge, "github_action_result");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("no such GitHub account"), std::string::npos) << *refused;
  EXPECT_NE(refused->find("\"request_id\":\"m1\""), std::string::npos) << *refused;

  // The first node's configuration and log never saw the token.
  std::ifstream in(nodes_[0]->config());
  const std::string first((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(first.find(kHostToken), std::string::npos);
  EXPECT_EQ(slurp(stderr_of(1)).find(kHostToken), std::string::npos);
}

}  // namespace
}  // namespace wendro::daemon::process_test
