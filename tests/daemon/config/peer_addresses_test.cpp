// Peer address hosts, the screening of roster addresses and changed roster identities.

#include <gtest/gtest.h>

#include "daemon/config/cluster/peer_addresses.hpp"

namespace wendro::config {
namespace {

// The port is cut at the last colon, unless that colon lies inside brackets or the address begins
// with lowercase "tunnel:". So "Tunnel:ab:cd" loses ":cd", and a bare "fe80::1" becomes "fe80:".
TEST(AddressHost, Forms) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"10.0.0.5:9178", "10.0.0.5"},
      {"[fe80::1]:9178", "[fe80::1]"},
      {"[::1]", "[::1]"},
      {"tunnel:ab:cd", "tunnel:ab:cd"},
      {"Tunnel:ab:cd", "Tunnel:ab"},
      {"host.lan", "host.lan"},
      {"fe80::1", "fe80:"},
      {"", ""},
  };
  for (auto [address, host] : cases) EXPECT_EQ(address_host(address), host) << address;
}

TEST(ScreenPeerAddress, DropsClaimedHostsOnce) {
  // The bracketed host stands in both sets, so its row below shows that kept wins over claimed.
  // The transparent std::less<> lets a string_view be looked up without building a string.
  const std::set<std::string, std::less<>> claimed{"10.0.0.5", "tunnel:xyz", "[fe80::1]"}, kept{"[fe80::1]"};
  std::vector<std::string> aside;
  const std::pair<std::string_view, bool> cases[] = {
      {"10.0.0.6:9179", true},
      {"10.0.0.5:9179", false},
      {"10.0.0.5:9179", false},  // set aside once
      {"10.0.0.5:1", false},
      {"[fe80::1]:9179", true},  // claimed, but also kept
      {"tunnel:xyz", false},
  };
  for (auto [address, keep] : cases) EXPECT_EQ(screen_peer_address(claimed, kept, aside, address), keep) << address;
  EXPECT_EQ(aside, (std::vector<std::string>{"10.0.0.5:9179", "10.0.0.5:1", "tunnel:xyz"}));
  std::vector<std::string> none;
  // With nothing claimed, the same address passes and the list stays untouched.
  EXPECT_TRUE(screen_peer_address({}, {}, none, "10.0.0.5:9179"));
  EXPECT_TRUE(none.empty());
}

TEST(ChangedRosterIdentity, NewOrDifferentWellFormedIdentities) {
  const Uuid node = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  const std::string a(64, 'a'), b(64, 'b');
  const std::map<Uuid, std::string> pinned{{node, a}};
  struct Case {
    std::optional<Uuid> node_id;
    std::optional<std::string> identity;
    std::optional<std::int64_t> stamp;
    bool changed;
  };
  const Case cases[] = {
      {node, a, 5, false},             // the pin already
      {node, b, 5, true},              // another identity
      {Uuid::v4(), a, std::nullopt, true},  // a node without pin
      {node, std::string(64, 'B'), 5, false},  // not lowercase hex
      {node, "abc", 5, false},
      {std::nullopt, b, 5, false},
      {node, std::nullopt, 5, false},
  };
  for (const auto& c : cases) {
    PeerEntry entry;
    entry.node_id = c.node_id;
    entry.identity = c.identity;
    entry.identity_updated_at = c.stamp;
    auto got = changed_roster_identity(pinned, entry);
    // The assert ends the test on a mismatch, so the dereferences below run only when both sides
    // hold a value.
    ASSERT_EQ(got.has_value(), c.changed) << c.identity.value_or("-");
    if (got) {
      EXPECT_EQ(got->node_id, *c.node_id);
      // The stamp is passed on as it came, even when unset: the row with the unpinned node has
      // none and still counts as changed.
      EXPECT_EQ(got->stamp, c.stamp);
      EXPECT_EQ(got->key.hex(), *c.identity);
    }
  }
}

}  // namespace
}  // namespace wendro::config
