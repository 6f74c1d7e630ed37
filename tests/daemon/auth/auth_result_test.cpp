// Which cluster token a node accepts and hands out, and what a failed authentication reply
// leaves out.

#include "daemon/auth/auth_result.hpp"

#include <gtest/gtest.h>

#include "tests/daemon/auth/auth_fixture.hpp"

namespace wendro::daemon {
namespace {

using testing::kClusterToken;

// The three answers narrow step by step: the configured token is what the section holds, the
// accepted one is gone once controllers are set, and the shareable one also needs no vault to
// leave this node out.
TEST(ClusterTokenRules, ConfiguredAcceptedAndShareable) {
  const std::string token(kClusterToken);
  auto node = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  struct Case {
    const char* name;
    config::DaemonConfig config;
    std::optional<std::string> configured, accepted, shareable;
  };
  config::DaemonConfig none;
  config::DaemonConfig empty = testing::with_cluster_token();
  // The section stays in place with an empty token, which must read as no token rather than as an
  // empty one.
  empty.cluster->cluster_token.clear();
  config::DaemonConfig plain = testing::with_cluster_token();
  // An empty list still counts as set, so the token is configured but neither accepted nor
  // shareable.
  config::DaemonConfig controlled = testing::with_cluster_token(std::vector<Uuid>{});
  config::DaemonConfig excluded = testing::with_cluster_token();
  excluded.cluster->node_id = node;
  excluded.vaults.emplace_back();
  excluded.vaults.back().nodes = {"99999999-2222-4333-8444-555555555555"};
  // Copied from the excluded configuration, so the added node id is the only difference that makes
  // the token shareable again.
  config::DaemonConfig listed = excluded;
  listed.vaults.back().nodes.push_back(node.to_string());
  const Case cases[] = {
      {"no cluster section", none, {}, {}, {}},
      {"empty token", empty, {}, {}, {}},
      {"plain", plain, token, token, token},
      {"controllers, even empty", controlled, token, {}, {}},
      {"a vault leaves this node out", excluded, token, token, {}},
      {"a vault lists this node", listed, token, token, token},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(configured_cluster_token(c.config), c.configured) << c.name;
    EXPECT_EQ(accepted_cluster_token(c.config), c.accepted) << c.name;
    EXPECT_EQ(shareable_cluster_token(c.config), c.shareable) << c.name;
  }
  EXPECT_EQ(node_id_text_if_set(none), "");
  EXPECT_EQ(node_id_text_if_set(excluded), node.to_string());
}

TEST(AuthResult, FailureCarriesNoVersionPlatformDateOrConnection) {
  auto ok = build_auth_result(true, "authenticated", "ct", "node", "2026-12-14T00:33:51Z", "conn");
  // Version and platform are pinned as literals, so a change to either reported value needs a
  // change here.
  EXPECT_EQ(ok.daemon_version, "1.15.71");
  EXPECT_EQ(ok.platform, "linux-x64");
  EXPECT_EQ(ok.build_date, "2026-12-14T00:33:51Z");
  EXPECT_EQ(ok.connection_id, "conn");
  // Passes the same date and connection as the successful call, so their absence shows that they
  // were dropped.
  auto failed = build_auth_result(false, "invalid token", std::nullopt, "node", "2026-12-14T00:33:51Z", "conn");
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.message, "invalid token");
  // Tests presence, so even an empty text in one of these fields would fail.
  EXPECT_FALSE(failed.daemon_version || failed.platform || failed.build_date || failed.connection_id);
  EXPECT_EQ(failed.node_name, "node");

  config::DaemonConfig named;
  named.display_name = "";
  EXPECT_EQ(node_display_name(named), "") << "an empty display name is kept, not replaced by the host name";
}

}  // namespace
}  // namespace wendro::daemon
