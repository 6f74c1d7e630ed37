// Three real daemons joined on loopback and a factory account hosted on the first with the
// second as its standby: a token set on the host reaches the standby and never the third node,
// an Azure sign-in credential stays on its node, and no secret reaches a log.

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "tests/daemon/forge/github_road/github_fake.hpp"

namespace wendro::daemon::process_test {
namespace {

using github_road::GithubFake;
using github_road::write_endpoints;

const std::string kFactoryToken = "ghp_factory_t0k3n_c41e";

class FactoryForgeCluster : public ClusterDaemons {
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
  GithubFake fake_;
};

TEST_F(FactoryForgeCluster, AFactoryTokenFollowsTheHostListAndAnAzSignInStaysHome) {
  fake_.accept(kFactoryToken);
  write_endpoints(root_ / "endpoints", fake_.base());
  ::setenv("WENDRO_TEST_FORGE_ENDPOINTS", (root_ / "endpoints").c_str(), 1);
  write_cluster(3);
  const std::string factory = Uuid::v4().to_string(), azure = Uuid::v4().to_string();
  const std::string n1 = nodes_[0]->id.to_string(), n2 = nodes_[1]->id.to_string();
  for (int i = 0; i < 3; ++i) {
    std::ofstream toml(nodes_[i]->config(), std::ios::app);
    toml << "[github]\nupdated_at = 5\n"
         << "[[github.accounts]]\nid = \"" << factory << "\"\nname = \"factory\"\npurpose = \"factory\"\nhost_node_id = \"" << n1
         << "\"\nstandby_node_ids = [\"" << n2 << "\"]\n"
         << "[azure_devops]\nupdated_at = 5\n"
         << "[[azure_devops.accounts]]\nid = \"" << azure << "\"\nname = \"ado\"\npurpose = \"factory\"\nhost_node_id = \"" << n1
         << "\"\nstandby_node_ids = [\"" << n2 << "\"]\norganizations = [\"acme\"]\n";
    if (i == 0)
      toml << "[azure_devops.credentials.\"" << azure << "\"]\nsource = \"az_cli\"\nbase_url = \"https://dev.azure.com\"\n"
           << "run_as_user = \"nobody\"\nupdated_at = 4\n";
  }
  for (int i = 0; i < 3; ++i) start_node(i);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s, "linked"))
        << slurp(stderr_of(i + 1));

  auto set = ask(0, R"({"type":"set_github_token","account_id":")" + factory + R"(","token":")" + kFactoryToken +
                        R"(","source":"pasted"})",
                 "github_token_saved");
  ASSERT_TRUE(set);
  ASSERT_TRUE(test_support::eventually([&] { return config_text(1).find(kFactoryToken) != std::string::npos; }, 60s,
                                       "the standby holds the factory token"))
      << slurp(stderr_of(2));
  EXPECT_TRUE(test_support::eventually(
      [&] { return slurp(stderr_of(2)).find("stored a synced forge secret") != std::string::npos; }, 30s, "the standby logs it"));

  // The third node is outside the host list: the relay and the catch-up never send it the token.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(config_text(2).find(kFactoryToken), std::string::npos);
  EXPECT_EQ(slurp(stderr_of(3)).find("stored a synced forge secret"), std::string::npos);
  // The az sign-in is bound to the first node's own Azure login: never relayed, even to the standby.
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(config_text(i).find("az_cli"), std::string::npos) << "node " << i + 1 << ":\n" << config_text(i);
    EXPECT_EQ(config_text(i).find("credentials.\"" + azure + "\""), std::string::npos) << "node " << i + 1;
  }
  EXPECT_NE(config_text(0).find("az_cli"), std::string::npos);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(slurp(stderr_of(i + 1)).find(kFactoryToken), std::string::npos) << "node " << i + 1;
  for (const auto& r : fake_.forge().received())
    EXPECT_EQ(r.target.find(kFactoryToken), std::string::npos) << r.target;
}

}  // namespace
}  // namespace wendro::daemon::process_test
