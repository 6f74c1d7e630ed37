/*
 * Pins decisions a start takes from its configuration and environment: whether it starts as a
 * cluster, which address it advertises, and how a token becomes a fingerprint. Several tests are
 * tables of inputs with the wanted result, and a failing case prints what identifies it. The
 * override test changes environment variables of the whole process and unsets both at its end.
 */
#include "daemon/startup/config.hpp"
#include "daemon/startup/cluster/start.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace wendro::daemon {
namespace {

// The fingerprint is the first 8 hex characters of the SHA-256, which for "abc" starts with
// ba7816bf. The last check rules out a plain prefix of the token, which would reveal part of it.
TEST(StartupConfig, TokenFingerprintIsAHashPrefix) {
  EXPECT_EQ(token_fingerprint("abc"), "ba7816bf");
  EXPECT_EQ(token_fingerprint(""), "e3b0c442");
  EXPECT_NE(token_fingerprint("abcdefgh12345678"), "abcdefgh");
}

// Section and flag are both required. Beyond that, only an app-managed daemon with neither peers
// nor peer nodes stays standalone: the last two rows differ in `managed` alone and flip the
// result.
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
    // A blank entry is enough, as the cases vary only whether each list is empty.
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

// A node id alone is not enough, and neither is a list alone: it takes the id plus at least one of
// peers, peer nodes or members.
TEST(StartupConfig, ClusterStartFlagNeedsANodeIdAndSomeoneToJoin) {
  config::DaemonConfig loaded;
  EXPECT_FALSE(names_a_cluster(loaded)) << "no section";
  loaded.cluster = config::ClusterSection{};
  loaded.cluster->node_id = Uuid::v4();
  EXPECT_FALSE(names_a_cluster(loaded)) << "the section every first run writes";
  for (int which = 0; which < 3; ++which) {
    // A fresh copy each round, so exactly one of the three lists is filled.
    auto c = loaded;
    if (which == 0) c.cluster->peers = {"127.0.0.1:9179"};
    if (which == 1) c.cluster->peer_nodes.emplace_back();
    if (which == 2) c.cluster->members.emplace_back();
    EXPECT_TRUE(names_a_cluster(c)) << which;
    c.cluster->node_id.reset();
    EXPECT_FALSE(names_a_cluster(c)) << "no node id: " << which;
  }
}

TEST(StartupConfig, AdvertiseAddress) {
  struct Case {
    const char* what;
    std::optional<std::string> override_text;
    std::vector<std::string> advertise, local;
    std::string want;
  };
  const Case cases[] = {
      {"the override as configured", "10.1.1.1:7000", {"10.0.0.7:1234"}, {"192.168.1.5"}, "10.1.1.1:7000"},
      {"an empty override is none", "", {"10.0.0.7:1234"}, {}, "10.0.0.7:9178"},
      {"the first advertise host with the client port", std::nullopt, {"10.0.0.7:1234", "10.0.0.8:1"}, {}, "10.0.0.7:9178"},
      {"the first local address that is not 127.0.0.1", std::nullopt, {}, {"127.0.0.1", "192.168.1.5"}, "192.168.1.5:9178"},
      {"only the loopback", std::nullopt, {}, {"127.0.0.1"}, "127.0.0.1:9178"},
      {"a container network's address passed over", std::nullopt, {}, {"172.17.0.2", "10.42.0.9", "192.168.1.5"}, "192.168.1.5:9178"},
      {"a container network's address before the loopback", std::nullopt, {}, {"127.0.0.1", "172.17.0.2"}, "172.17.0.2:9178"},
      {"nothing detected", std::nullopt, {}, {}, "127.0.0.1:9178"},
      {"an IPv6 advertise host keeps its brackets", std::nullopt, {"[fd00::7]:1234"}, {}, "[fd00::7]:9178"},
      {"an IPv6 local address gets brackets", std::nullopt, {}, {"127.0.0.1", "fd00::5"}, "[fd00::5]:9178"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_advertise_address(c.override_text, c.advertise, c.local, 9178), c.want) << c.what;
}

// The override is read from the environment: the older name stands in only when the current
// one cannot be read (unset, or not valid UTF-8).
TEST(StartupConfig, AdvertiseAddressOverrideFromTheEnvironment) {
  struct Case {
    const char* what;
    const char* current;  // nullptr: unset
    const char* older;
    std::optional<std::string> want;
  };
  // The byte 0xff never occurs in UTF-8, and 0xc3 begins a two-byte sequence that is cut short
  // here. An empty current name counts as readable, so it ends the search without trying the older
  // one.
  const Case cases[] = {
      {"neither set", nullptr, nullptr, std::nullopt},
      {"the current name wins", "10.0.0.1:1", "10.0.0.2:2", "10.0.0.1:1"},
      {"an unset current name reads the older one", nullptr, "10.0.0.2:2", "10.0.0.2:2"},
      {"a current name that is not UTF-8 reads the older one", "10.0.0.\xff:1", "10.0.0.2:2", "10.0.0.2:2"},
      {"an empty current name is no override", "", "10.0.0.2:2", std::nullopt},
      {"an older name that is not UTF-8 is none", nullptr, "\xc3", std::nullopt},
  };
  // Null removes the variable while "" sets it to empty, two cases the table keeps apart. The
  // final 1 overwrites what an earlier case left.
  auto put = [](const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  };
  for (const auto& c : cases) {
    put("WENDRO_ADVERTISE_ADDRESS", c.current);
    put("ZAPHD_ADVERTISE_ADDRESS", c.older);
    EXPECT_EQ(advertise_address_override(), c.want) << c.what;
  }
  ::unsetenv("WENDRO_ADVERTISE_ADDRESS");
  ::unsetenv("ZAPHD_ADVERTISE_ADDRESS");
}

}  // namespace
}  // namespace wendro::daemon
