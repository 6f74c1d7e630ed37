// The trust-zone layout rules: tidying, finding by id, and the first broken rule's text.

#include <gtest/gtest.h>

#include "protocol/cluster/trust_zone_rules.hpp"

namespace wendro {
namespace {

// Turns a small number into a readable id: id(9) ends in 000000000009. The fixed 4 and 8 in the
// middle keep even id(0) from being the nil Uuid, so the nil cases below have to write Uuid{}.
Uuid id(int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

TEST(TrustZoneRules, NormalizeTrimsNamesAndSortsControllers) {
  // The first zone lists its controllers out of order and with id(2) twice; the expected result is
  // id(1), id(2), sorted and without the repeat. Both zones also name themselves, which
  // normalizing leaves in place.
  TrustZonesConfig c{.zones = {{id(1), "  Ops ", {id(2), id(1), id(2)}}, {id(2), "Dev", {id(2)}}}};
  auto n = normalize_trust_zones(c);
  EXPECT_EQ(n.zones[0].name, "Ops");
  EXPECT_EQ(n.zones[0].controlled_by, (std::vector<Uuid>{id(1), id(2)}));
  EXPECT_EQ(n.zones[1].controlled_by, std::vector<Uuid>{id(2)});
  // Two zones with one id: the first is found.
  TrustZonesConfig twins{.zones = {{id(5), "a", {}}, {id(5), "b", {}}}};
  // The result is dereferenced on the next line, so a miss must end the test here.
  ASSERT_TRUE(find_trust_zone(twins, id(5)));
  EXPECT_EQ(find_trust_zone(twins, id(5))->name, "a");
  EXPECT_FALSE(find_trust_zone(twins, id(6)));
}

TEST(TrustZoneRules, FirstBrokenRule) {
  std::vector<TrustZone> many;
  // Ids and names are all distinct, so the 33rd zone breaks the count rule and no other. The
  // 32-zone case takes the first 32 of the same list.
  for (int i = 1; i <= 33; ++i) many.push_back({id(i), "z" + std::to_string(i), {}});
  std::string forty;
  // Each é takes two bytes in UTF-8, making 80 bytes but 40 characters. The case passes only if
  // the limit counts characters.
  for (int i = 0; i < 40; ++i) forty += "é";
  // Names are trimmed before they are compared or quoted: " Ops " is reported as Ops, and " OPS"
  // clashes with "Ops" because case is ignored. A clash is blamed on the later zone, so b is named
  // when a and b share an id.
  struct Case {
    const char* what;
    TrustZonesConfig config;
    std::string error;  // "" when valid
  } cases[] = {
      {"empty", {}, ""},
      {"32 zones", {.zones = std::vector<TrustZone>(many.begin(), many.begin() + 32)}, ""},
      {"33 zones", {.zones = many}, "at most 32 trust zones"},
      {"blank name", {.zones = {{id(1), "   ", {}}}}, "a trust zone needs a name"},
      {"40 two-byte letters", {.zones = {{id(1), forty, {}}}}, ""},
      {"41 letters", {.zones = {{id(1), std::string(41, 'a'), {}}}}, "trust zone names are at most 40 characters"},
      {"nil id", {.zones = {{Uuid{}, " Ops ", {}}}}, "trust zone Ops has a missing or duplicate id"},
      {"one id twice", {.zones = {{id(1), "a", {}}, {id(1), "b", {}}}}, "trust zone b has a missing or duplicate id"},
      {"names differing in case", {.zones = {{id(1), "Ops", {}}, {id(2), " OPS", {}}}}, "two trust zones are named OPS"},
      {"controls itself", {.zones = {{id(1), "a", {id(1)}}}}, ""},
      {"unknown controller", {.zones = {{id(1), "a", {id(9)}}}},
       "trust zone a names an unknown controlling zone " + id(9).to_string()},
      {"nil node", {.zones = {{id(1), "a", {}}}, .nodes = {{Uuid{}, id(1)}}},
       "node 00000000-0000-0000-0000-000000000000 is in an unknown trust zone " + id(1).to_string()},
      {"node without zones", {.nodes = {{id(7), id(1)}}},
       "node " + id(7).to_string() + " is in an unknown trust zone " + id(1).to_string()},
  };
  for (const auto& c : cases) {
    auto r = validate_trust_zones(c.config);
    // The streamed error is evaluated only when the expectation fails, so error() is not asked of
    // a valid result. The other branch compares "(valid)" for the same reason.
    if (c.error.empty()) EXPECT_TRUE(r) << c.what << ": " << r.error().to_string();
    else EXPECT_EQ(r ? std::string("(valid)") : r.error().to_string(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace wendro
