#include "daemon/cluster_formation/trust_zones.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/config/live_targets.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::cluster_formation {
namespace {

Uuid id_of(int n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = static_cast<std::uint8_t>(n);
  bytes[6] = 0x40;
  return Uuid(bytes);
}

TEST(BuildTrustZones, NormalisesStampsAndRefusesBrokenLayouts) {
  auto built = build_trust_zones_config(std::nullopt, {{id_of(1), "  Home ", {id_of(2), id_of(1), id_of(2)}}, {id_of(2), "Work", {}}},
                                        {{id_of(9), id_of(1)}}, 1000);
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(built->zones[0].name, "Home");
  EXPECT_EQ(built->zones[0].controlled_by, (std::vector<Uuid>{id_of(1), id_of(2)}));
  EXPECT_EQ(built->updated_at, 1000);
  // Two layouts within one millisecond differ by one.
  EXPECT_EQ(build_trust_zones_config(*built, {}, {}, 1000)->updated_at, 1001);

  std::vector<config::TrustZone> many;
  for (int i = 1; i <= 33; ++i) many.push_back({id_of(i), "z" + std::to_string(i), {}});
  const std::string forty(40, 'n');
  struct Case {
    std::vector<config::TrustZone> zones;
    std::map<Uuid, Uuid> nodes;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {many, {}, "at most 32 trust zones"},
      {{many.begin(), many.begin() + 32}, {}, ""},
      {{{id_of(1), "   ", {}}}, {}, "a trust zone needs a name"},
      {{{id_of(1), forty, {}}}, {}, ""},
      {{{id_of(1), forty + "\u00e9", {}}}, {}, "trust zone names are at most 40 characters"},
      {{{Uuid{}, "Home", {}}}, {}, "trust zone Home has a missing or duplicate id"},
      {{{id_of(1), "Ops", {}}, {id_of(2), "ops", {}}}, {}, "two trust zones are named ops"},
      {{{id_of(1), "Home", {id_of(1)}}}, {}, ""},
      {{{id_of(1), "Home", {id_of(7)}}}, {}, "trust zone Home names an unknown controlling zone " + id_of(7).to_string()},
      {{{id_of(1), "Home", {}}}, {{id_of(9), id_of(5)}}, "node " + id_of(9).to_string() + " is in an unknown trust zone " + id_of(5).to_string()},
  };
  for (const auto& c : cases) {
    auto result = build_trust_zones_config(std::nullopt, c.zones, c.nodes, 5);
    if (c.refusal.empty()) {
      EXPECT_TRUE(result) << result.error().to_string();
    } else {
      ASSERT_FALSE(result) << c.refusal;
      EXPECT_EQ(result.error().message(), c.refusal);
    }
  }
}

TEST(ApplyTrustZones, AFailedSavePutsTheHeldLayoutBack) {
  platform::testing::TempDir temp;
  std::ofstream(temp.path() / "not-a-folder") << "x";
  config::DaemonConfig config;
  config.trust_zones = config::TrustZonesConfig{.updated_at = 7};
  auto layout = *build_trust_zones_config(config.trust_zones, {{id_of(1), "Home", {}}}, {}, 100);
  auto failed = apply_trust_zones(config, layout, nullptr, temp.path() / "not-a-folder" / "config.toml", {"user", "zones"});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("failed to save the trust zones: "));
  EXPECT_EQ(config.trust_zones->updated_at, 7);
  EXPECT_TRUE(apply_trust_zones(config, layout, nullptr, temp.path() / "config.toml", {"user", "zones"}));
  EXPECT_EQ(config.trust_zones->updated_at, 100);
}

// A layout a peer sends is taken only from a node that may control this one, only when newer
// and valid, and only when its sender may still control this node under it (or this node is in
// no zone there).
TEST(PeerTrustZones, TakenOnlyFromAControllerWhenNewerValidAndNotLockingItOut) {
  platform::testing::TempDir temp;
  const Uuid self = id_of(100), sender = id_of(101), stranger = id_of(102);
  config::DaemonConfig initial;
  initial.cluster = config::ClusterSection{};
  initial.cluster->node_id = self;
  FormationServices services;
  services.config = std::make_shared<config::SharedConfig>(initial);
  services.config_path = temp.path() / "config.toml";
  auto held = [&] { return services.config->snapshot()->trust_zones; };
  auto offer = [&](std::int64_t stamp, std::map<Uuid, Uuid> nodes, std::vector<Uuid> controlled_by = {}) {
    ::wendro::TrustZonesConfig layout{.nodes = std::move(nodes), .updated_at = stamp};
    layout.zones.push_back({id_of(1), "Home", std::move(controlled_by)});
    layout.zones.push_back({id_of(2), "Ops", {}});
    return layout;
  };

  // No controller list: every node may control this one; a newer valid layout is taken as sent.
  auto taken = take_peer_trust_zones(services, sender, offer(50, {{sender, id_of(2)}}));
  ASSERT_TRUE(taken && *taken);
  ASSERT_TRUE(held());
  EXPECT_EQ(held()->updated_at, 50);
  // Not newer, or invalid: kept.
  EXPECT_FALSE(*take_peer_trust_zones(services, sender, offer(50, {})));
  EXPECT_FALSE(*take_peer_trust_zones(services, sender, offer(60, {{sender, id_of(9)}})));
  EXPECT_EQ(held()->updated_at, 50);
  // A layout that puts this node in a zone its sender's zone may not control is refused; one
  // where it may is taken, and from then on only that zone's nodes may send one.
  EXPECT_FALSE(*take_peer_trust_zones(services, sender, offer(70, {{self, id_of(1)}, {sender, id_of(2)}})));
  EXPECT_TRUE(*take_peer_trust_zones(services, sender, offer(80, {{self, id_of(1)}, {sender, id_of(2)}}, {id_of(2)})));
  EXPECT_EQ(held()->updated_at, 80);
  EXPECT_FALSE(*take_peer_trust_zones(services, stranger, offer(90, {})));
  EXPECT_EQ(held()->updated_at, 80);
}

}  // namespace
}  // namespace wendro::daemon::cluster_formation
