#include "daemon/startup/startup_config.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace wendro::daemon {
namespace {

TEST(StartupConfig, TokenFingerprintIsAHashPrefix) {
  EXPECT_EQ(token_fingerprint("abc"), "ba7816bf");
  EXPECT_EQ(token_fingerprint(""), "e3b0c442");
  EXPECT_NE(token_fingerprint("abcdefgh12345678"), "abcdefgh");
}

TEST(StartupConfig, ClusterGate) {
  struct Case {
    bool section, flag, peers_empty, peer_nodes_empty, managed, want;
  };
  const Case cases[] = {
      {false, true, false, false, false, false}, {true, false, false, false, false, false},
      {true, true, false, true, true, true},     {true, true, true, false, true, true},
      {true, true, true, true, false, true},     {true, true, true, true, true, false},
  };
  for (const auto& c : cases) {
    config::DaemonConfig loaded;
    loaded.cluster = config::ClusterSection{};
    if (!c.peers_empty) loaded.cluster->peers.emplace_back();
    if (!c.peer_nodes_empty) loaded.cluster->peer_nodes.emplace_back();
    loaded.managed_by_app = c.managed;
    StartupConfig cfg;
    cfg.cluster_section = c.section;
    cfg.cluster_start = c.flag;
    cfg.loaded = std::make_shared<const config::DaemonConfig>(std::move(loaded));
    EXPECT_EQ(is_cluster_start(cfg), c.want) << c.section << c.flag << c.peers_empty << c.peer_nodes_empty << c.managed;
  }
  EXPECT_FALSE(is_cluster_start(StartupConfig{})) << "a default start is standalone";
}

}  // namespace
}  // namespace wendro::daemon
