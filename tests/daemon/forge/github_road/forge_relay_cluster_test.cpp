// Two real daemons joined on loopback: a forge account's credential reaches exactly the nodes
// of its host list (at the link's catch-up and when it is set later), an account saved or
// deleted on either node reaches the other one's list, and no token appears in a log.

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "tests/daemon/forge/github_road/github_fake.hpp"
#include "tests/fixtures/forge_fakes/gitlab_fake.hpp"

namespace wendro::daemon::process_test {
namespace {

using github_road::GithubFake;
using github_road::write_endpoints;

const std::string kSeededToken = "ghp_seeded_standby_token_5c1d";
const std::string kHostOnlyToken = "ghp_host_only_token_77e2";
const std::string kLaterToken = "ghp_set_later_token_a90f";

class ForgeRelay : public ClusterDaemons {
 protected:
  void TearDown() override {
    ::unsetenv("WENDRO_TEST_FORGE_ENDPOINTS");
    ClusterDaemons::TearDown();
  }
  std::string config_text(int i) {
    std::ifstream in(nodes_[i]->config());
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::optional<std::string> ask(int i, const std::string& request, std::string_view type) {
    auto c = client_of(i);
    if (!c->connected()) return std::nullopt;
    c->send_text(request);
    return c->next_of_type(type, std::chrono::seconds(60));
  }
  bool lists_account(int i, const std::string& id) {
    auto reply = ask(i, R"({"type":"list_github_accounts"})", "github_accounts");
    return reply && reply->find(id) != std::string::npos;
  }
  GithubFake fake_;
};

TEST_F(ForgeRelay, CredentialsAndAccountListsFollowTheHostLists) {
  fake_.accept(kLaterToken);
  write_endpoints(root_ / "endpoints", fake_.base());
  ::setenv("WENDRO_TEST_FORGE_ENDPOINTS", (root_ / "endpoints").c_str(), 1);
  write_cluster(2);
  const std::string host_only = Uuid::v4().to_string(), standby = Uuid::v4().to_string();
  const std::string n1 = nodes_[0]->id.to_string(), n2 = nodes_[1]->id.to_string();
  for (int i = 0; i < 2; ++i) {
    std::ofstream toml(nodes_[i]->config(), std::ios::app);
    // The host-only account comes first: had the catch-up sent it, it would arrive before the other.
    toml << "[github]\nupdated_at = 5\n"
         << "[[github.accounts]]\nid = \"" << host_only << "\"\nname = \"mine\"\nhost_node_id = \"" << n1 << "\"\n"
         << "[[github.accounts]]\nid = \"" << standby << "\"\nname = \"shared\"\nhost_node_id = \"" << n1
         << "\"\nstandby_node_ids = [\"" << n2 << "\"]\n";
    if (i == 0)
      toml << "[github.tokens.\"" << host_only << "\"]\ntoken = \"" << kHostOnlyToken << "\"\nupdated_at = 3\n"
           << "[github.tokens.\"" << standby << "\"]\ntoken = \"" << kSeededToken << "\"\nupdated_at = 4\n";
  }
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "linked"))
        << slurp(stderr_of(i + 1));

  // The link's catch-up: the standby gets the shared account's token, never the host-only one.
  ASSERT_TRUE(test_support::eventually([&] { return config_text(1).find(kSeededToken) != std::string::npos; }, 60s,
                                       "the standby holds the seeded token"))
      << slurp(stderr_of(2));
  EXPECT_EQ(config_text(1).find(kHostOnlyToken), std::string::npos);

  // An account saved on the first node reaches the second's list; a token set there later
  // reaches the standby through the relay.
  const std::string later = Uuid::v4().to_string();
  auto saved = ask(0, R"({"type":"save_github_account","account":{"id":")" + later + R"(","name":"later","host_node_id":")" + n1 +
                          R"(","standby_node_ids":[")" + n2 + R"("]}})",
                   "github_accounts");
  ASSERT_TRUE(saved);
  ASSERT_NE(saved->find(later), std::string::npos) << *saved;
  ASSERT_TRUE(test_support::eventually([&] { return lists_account(1, later); }, 60s, "the second node lists the saved account"));
  auto set = ask(0, R"({"type":"set_github_token","account_id":")" + later + R"(","token":")" + kLaterToken + R"(","source":"pasted"})",
                 "github_token_saved");
  ASSERT_TRUE(set);
  ASSERT_TRUE(test_support::eventually([&] { return config_text(1).find(kLaterToken) != std::string::npos; }, 60s,
                                       "the standby holds the token set later"))
      << slurp(stderr_of(2));

  // Deleted on the second node: the first drops the account and its token.
  auto removed = ask(1, R"({"type":"delete_github_account","id":")" + later + R"("})", "github_accounts");
  ASSERT_TRUE(removed);
  ASSERT_TRUE(test_support::eventually([&] { return !lists_account(0, later); }, 60s, "the first node dropped the account"));
  EXPECT_TRUE(test_support::eventually([&] { return config_text(0).find(kLaterToken) == std::string::npos; }, 60s,
                                       "the first node dropped the token"));

  for (int i = 0; i < 2; ++i) {
    const auto log = slurp(stderr_of(i + 1));
    for (const auto& token : {kSeededToken, kHostOnlyToken, kLaterToken}) EXPECT_EQ(log.find(token), std::string::npos) << token;
  }
}

// A GitLab account hosted (with its token) on the second node: a refresh asked of the first is
// served there, and an unknown account is refused on the receiving node with its id.
TEST_F(ForgeRelay, GitlabRequestsAreServedWhereTheAccountLives) {
  const std::string token = "glpat-cluster-host-token-19d0";
  forge_fakes::GitlabFake gitlab;
  gitlab.accept(token);
  gitlab.add_project({1, "acme/app"});
  write_endpoints(root_ / "endpoints", fake_.base());
  ::setenv("WENDRO_TEST_FORGE_ENDPOINTS", (root_ / "endpoints").c_str(), 1);
  write_cluster(2);
  const std::string account = Uuid::v4().to_string();
  for (int i = 0; i < 2; ++i) {
    std::ofstream toml(nodes_[i]->config(), std::ios::app);
    toml << "[[gitlab.accounts]]\nid = \"" << account << "\"\nname = \"work\"\nbase_url = \"" << gitlab.base()
         << "\"\nhost_node_id = \"" << nodes_[1]->id.to_string() << "\"\n";
    if (i == 1) toml << "[gitlab.tokens.\"" << account << "\"]\ntoken = \"" << token << "\"\nbase_url = \"" << gitlab.base() << "\"\n";
  }
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "linked"))
        << slurp(stderr_of(i + 1));

  auto snapshot = ask(0, R"({"type":"refresh_gitlab","account_id":")" + account + R"("})", "gitlab_snapshot");
  ASSERT_TRUE(snapshot);
  EXPECT_NE(snapshot->find("acme/app"), std::string::npos) << *snapshot;
  const std::string unknown = Uuid::v4().to_string();
  auto refused = ask(0, R"({"type":"get_gitlab_snapshot","account_id":")" + unknown + R"("})", "gitlab_error");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("no such GitLab account"), std::string::npos) << *refused;
  EXPECT_NE(refused->find(unknown), std::string::npos) << *refused;
  EXPECT_EQ(config_text(0).find(token), std::string::npos);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(slurp(stderr_of(i + 1)).find(token), std::string::npos);
}

// The first node never polls the GitLab account: a snapshot of it that its client hears unasked
// was published by the host and carried over the peer link.
TEST_F(ForgeRelay, TheGitlabHostsSnapshotReachesTheOtherNodesClients) {
  const std::string token = "glpat-cluster-host-token-77ae";
  forge_fakes::GitlabFake gitlab;
  gitlab.accept(token);
  gitlab.add_project({1, "acme/app"});
  write_endpoints(root_ / "endpoints", fake_.base());
  ::setenv("WENDRO_TEST_FORGE_ENDPOINTS", (root_ / "endpoints").c_str(), 1);
  write_cluster(2);
  const std::string account = Uuid::v4().to_string();
  for (int i = 0; i < 2; ++i) {
    std::ofstream toml(nodes_[i]->config(), std::ios::app);
    toml << "[[gitlab.accounts]]\nid = \"" << account << "\"\nname = \"work\"\nbase_url = \"" << gitlab.base()
         << "\"\nhost_node_id = \"" << nodes_[1]->id.to_string() << "\"\n";
    if (i == 1) toml << "[gitlab.tokens.\"" << account << "\"]\ntoken = \"" << token << "\"\nbase_url = \"" << gitlab.base() << "\"\n";
  }
  start_node(0);
  ASSERT_TRUE(test_support::eventually([&] { return metric(0, "wendro_cluster_peers_connected").has_value(); }, 60s,
                                       "the first node serves"));
  auto watcher = client_of(0);
  start_node(1);
  std::optional<std::string> pushed;
  for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    pushed = watcher->next_of_type("gitlab_snapshot", 60s);
    if (!pushed || (pushed->find(account) != std::string::npos && pushed->find("acme/app") != std::string::npos)) break;
  }
  ASSERT_TRUE(pushed) << slurp(stderr_of(1)) << slurp(stderr_of(2));
  EXPECT_NE(pushed->find(account), std::string::npos) << *pushed;
  EXPECT_NE(pushed->find("acme/app"), std::string::npos) << *pushed;
  EXPECT_EQ(pushed->find(token), std::string::npos);
}

}  // namespace
}  // namespace wendro::daemon::process_test
