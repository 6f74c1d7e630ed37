// A node's update asked of its peer over the cluster link, against a release service on
// loopback: the peer fetches and verifies the manifest itself, and its answer (here a refused
// older release) comes back through the link as the driving node's acknowledgement; the peer
// keeps running its build and answers a second request the same way. Only a build that trusts
// the published test key (WENDRO_TRUST_TEST_RELEASE_KEY, on in Debug test builds) can verify a
// release a test signs: the daemons of any other build trust the pinned keys alone, and nothing
// at run time can add one. There the peer's refusal of the unverified manifest is what comes
// back over the link.

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "tests/fixtures/release_server/release_signing.hpp"
#include "tests/util/update/loopback_server.hpp"
#include "util/json/parser.hpp"
#include "util/update/release/keys.hpp"
#include "util/version.hpp"

namespace wendro::daemon::process_test {
namespace {

using update::testing::LoopbackServer;

TEST_F(ClusterDaemons, APeersUpdateAnswerComesBackOverTheLink) {
  update::RemoteUpdateManifest m{"1.0.0", "2026-01-01T00:00:00Z", {}};
  for (auto kind : {update::ArtifactKind::daemon, update::ArtifactKind::cli}) {
    auto a = wendro::testing::signed_artifact(kind, "linux-x64", kind == update::ArtifactKind::daemon ? "wendrod" : "wendro",
                                              "old build", "1.0.0");
    wendro::testing::sign(a);
    m.artifacts.push_back(a);
  }
  const std::string manifest = update::write_manifest_json(m);
  LoopbackServer server{[&](const update::testing::SeenRequest& r) {
    if (r.path == "/rel/manifest.json") return LoopbackServer::response(200, "OK", manifest);
    return LoopbackServer::response(404, "Not Found", "");
  }};
  write_cluster(2);
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "linked"))
        << slurp(stderr_of(i + 1));
  auto c = client_of(0);
  const std::string target = nodes_[1]->id.to_string();
  for (int attempt = 0; attempt < 2; ++attempt) {
    c->send_text(R"({"type":"relay_daemon_self_update_from_url","target_node_id":")" + target + R"(","manifest_url":")" +
                 server.url("/rel/manifest.json") + R"(","token":null,"refresh_artifacts":false})");
    auto text = c->next_of_type("daemon_update_ack", 60s);
    ASSERT_TRUE(text) << slurp(stderr_of(1)) << slurp(stderr_of(2));
    auto ack = json::parse(*text);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->find("node_id")->as_string(), target);
    EXPECT_FALSE(ack->find("ok")->as_bool());
    const std::string refusal = update::trusts_test_release_key()
                                    ? fmt::format("refusing to install daemon v1.0.0: older than the running v{}", kVersion)
                                    : std::string("no valid signature from a trusted key");
    EXPECT_NE(ack->find("message")->as_string().find(refusal), std::string::npos) << ack->find("message")->as_string();
  }
  if (!update::trusts_test_release_key())
    GTEST_SKIP() << "the rest needs a release this build trusts: it trusts only the pinned keys, whose signing half no test has";
  // The whole cluster: the peer reports its version and platform over the link, so both nodes
  // count as current against the older release and nobody stages anything.
  c->send_text(R"({"type":"cluster_self_update_from_url","manifest_url":")" + server.url("/rel/manifest.json") +
               R"(","token":null,"refresh_artifacts":false,"node_ids":null})");
  auto text = c->next_of_type("daemon_update_ack", 60s);
  ASSERT_TRUE(text);
  auto ack = json::parse(*text);
  ASSERT_TRUE(ack);
  EXPECT_TRUE(ack->find("ok")->as_bool());
  EXPECT_EQ(ack->find("message")->as_string(), "All nodes already run the signed release for their platform (newest v1.0.0).");
  // The peer did the work: it logged the fetch, and it still answers.
  EXPECT_TRUE(wait_for_log(2, "remote self-update: fetching manifest")) << slurp(stderr_of(2));
  EXPECT_TRUE(metric(1, "wendro_cluster_peers_connected"));
}

}  // namespace
}  // namespace wendro::daemon::process_test
