// The cluster section's rules the start and the bridge apply: which roster entries are pinned
// and admitted, the host of an address, the identity learnt on first contact, and the
// configuration a node sends a peer that links.

#include <gtest/gtest.h>

#include "daemon/cluster_bridge/peer_connected.hpp"
#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/config/live_targets.hpp"
#include "util/membership/member_record.hpp"

namespace wendro::daemon::cluster_bridge {
namespace {

// Milliseconds since the epoch. Fixed, so that offsets such as kNow + 6 * minute give the same
// verdict on each run.
constexpr std::int64_t kNow = 1'700'000'000'000;

identity::IdentityKeyPair key() { return *identity::generate_identity(); }

// The identity is taken as text and not checked, so malformed ones can be put in a roster. The
// stamp stays empty; a test that needs one sets it afterwards.
config::PeerEntry entry(std::optional<Uuid> id, std::optional<std::string> identity) {
  return {.node_id = id, .name = std::nullopt, .addresses = {"127.0.0.1:1"}, .identity = std::move(identity),
          .identity_updated_at = std::nullopt};
}

TEST(Roster, PinnedPeersNeedAnIdAndAnIdentityThatReads) {
  const auto a = key();
  const Uuid id = Uuid::v4();
  // Just the first entry has both parts. The second has an identity but no node id, and the third
  // has the id but no identity: each is skipped without failing the whole call.
  auto pinned = pinned_peers_from_settings({entry(id, identity::public_key_hex(a)), entry(std::nullopt, "00"), entry(id, std::nullopt)});
  ASSERT_TRUE(pinned);
  ASSERT_EQ(pinned->size(), 1u);
  EXPECT_EQ((*pinned)[0].node_id, id);
  EXPECT_EQ((*pinned)[0].key, a.public_key());
  // 63 hex characters end the start; the same entry without a node id pins nothing and is fine.
  const std::string short_hex = identity::public_key_hex(a).substr(1);
  auto bad = pinned_peers_from_settings({entry(id, short_hex)});
  ASSERT_FALSE(bad);
  // The front message of the error chain is compared word for word, so rewording it fails here.
  EXPECT_EQ(bad.error().chain().front(), "a [[cluster.peer_nodes]] identity is malformed");
  EXPECT_TRUE(pinned_peers_from_settings({entry(std::nullopt, short_hex)}));
}

TEST(Roster, PinnedPeersAreAdmittedOnceEachByThisNode) {
  const auto own = key(), b = key(), c = key(), removed_key = key();
  const Uuid self = Uuid::v4(), b_id = Uuid::v4(), c_id = Uuid::v4(), gone = Uuid::v4();
  config::ClusterSection section;
  section.node_id = self;
  // The removal's stamp of 1 is far older than kNow and still keeps the node out: admission does
  // not weigh its own time against the removal.
  section.removed_nodes = {{gone, true, 1}};
  // Order matters here. b's key is admitted under b_id first, so its repeat under another id is
  // passed over. c's key first appears under this node's own id; that refused entry must not use
  // the key up, or c_id at the end would be left out.
  section.peer_nodes = {
      entry(b_id, identity::public_key_hex(b)),
      entry(Uuid::v4(), std::nullopt),                          // no identity
      entry(Uuid::v4(), "not hex"),                            // does not read
      entry(self, identity::public_key_hex(c)),                // this node's id
      entry(Uuid::v4(), identity::public_key_hex(own)),        // this node's key
      entry(gone, identity::public_key_hex(removed_key)),      // removed
      entry(Uuid::v4(), identity::public_key_hex(b)),          // an identity already admitted
      entry(c_id, identity::public_key_hex(c)),
  };
  // An identity that does not read is passed over here, while pinned_peers_from_settings fails on
  // one that has a node id.
  ASSERT_TRUE(admit_pinned_peers(section, own, kNow));
  ASSERT_EQ(section.members.size(), 2u);
  EXPECT_EQ(section.members[0].node_id, b_id);
  EXPECT_EQ(section.members[1].node_id, c_id);
  for (const auto& m : section.members) {
    EXPECT_TRUE(m.admitted);
    EXPECT_EQ(m.updated_at, kNow);
    EXPECT_EQ(m.issuer, self);
    EXPECT_EQ(m.issuer_identity, identity::public_key_hex(own));
    // The signature is checked over a record rebuilt from the stored fields, so what was stored
    // must still match what was signed. The section keeps the stamp signed and the record takes it
    // unsigned, hence the cast.
    membership::MemberRecord signed_record{m.node_id, m.identity, m.admitted, static_cast<std::uint64_t>(m.updated_at),
                                           m.issuer, m.issuer_identity, m.signature};
    EXPECT_TRUE(membership::verify_member_record(signed_record)) << m.node_id.to_string();
  }
  // A section that has members is left alone; so is one without a node id.
  EXPECT_FALSE(admit_pinned_peers(section, own, kNow));
  // The entry would be admissible in itself, so the missing node id alone explains the refusal.
  config::ClusterSection anonymous;
  anonymous.peer_nodes = {entry(b_id, identity::public_key_hex(b))};
  EXPECT_FALSE(admit_pinned_peers(anonymous, own, kNow));
  EXPECT_TRUE(anonymous.members.empty());
}

TEST(Roster, AddressHost) {
  // A closing bracket ends the host, even in "ab]cd:1"; otherwise the last colon does, so a bare
  // "fe80::1" loses its final group and gives "fe80:". The lowercase "tunnel:" prefix keeps the
  // whole text, and the match is case-sensitive: "Tunnel:abc:def" is cut like a plain address.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"10.0.0.5:9178", "10.0.0.5"}, {"[fe80::1]:9178", "[fe80::1]"}, {"[::1]", "[::1]"},
      {"tunnel:abc:def", "tunnel:abc:def"}, {"Tunnel:abc:def", "Tunnel:abc"}, {"host.lan", "host.lan"},
      {"", ""}, {"fe80::1", "fe80:"}, {"ab]cd:1", "ab]"},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(address_host(address), host) << address;
}

TEST(Roster, LearnedIdentity) {
  const Uuid id = Uuid::v4();
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::optional<std::int64_t> stored_at;
    std::string offered;
    std::int64_t offered_at;
    bool stored_now;
  };
  const std::int64_t minute = 60'000;
  // Breaking ties by text lets nodes that see two offers in different orders settle on the same
  // one. A stored stamp an hour ahead loses even to kNow - 5; compared as it stands, it would
  // block real updates until the clock caught up.
  const Case cases[] = {
      {"an entry without identity takes it", std::nullopt, std::nullopt, "bb", kNow, true},
      {"the same identity changes nothing", "bb", kNow, "bb", kNow + 1, false},
      {"a newer stamp wins", "aa", kNow - 1, "bb", kNow, true},
      {"an older stamp loses", "aa", kNow, "bb", kNow - 1, false},
      {"at equal stamps the greater text wins", "aa", kNow, "bb", kNow, true},
      {"at equal stamps the smaller text loses", "bb", kNow, "aa", kNow, false},
      {"six minutes ahead is refused", std::nullopt, std::nullopt, "bb", kNow + 6 * minute, false},
      {"four minutes ahead is taken", "aa", kNow, "bb", kNow + 4 * minute, true},
      {"a stored stamp far ahead counts as oldest", "aa", kNow + 60 * minute, "bb", kNow - 5, true},
      {"a stored identity without a stamp counts as 0", "aa", std::nullopt, "bb", 1, true},
  };
  for (const auto& c : cases) {
    // A new roster for each case, so an identity taken in one cannot decide the next.
    std::vector<config::PeerEntry> roster{entry(id, c.stored)};
    roster[0].identity_updated_at = c.stored_at;
    EXPECT_EQ(record_peer_identity(roster, id, c.offered, c.offered_at, kNow), c.stored_now) << c.what;
    // A refused offer must leave the stored identity as it was, including none at all.
    EXPECT_EQ(roster[0].identity, c.stored_now ? std::optional<std::string>(c.offered) : c.stored) << c.what;
  }
  std::vector<config::PeerEntry> other{entry(Uuid::v4(), std::nullopt)};
  EXPECT_FALSE(record_peer_identity(other, id, "bb", kNow, kNow)) << "no entry for the node";
}

TEST(Roster, ClusterConfigSentToALinkingPeer) {
  const Uuid self = Uuid::v4();
  config::DaemonConfig config;
  config.cluster = config::ClusterSection{};
  config.cluster->peer_port = 7100;
  config.cluster->peers = {"10.0.0.9:7100"};
  config.cluster->advertise_addresses = {"[fd00::1]:7000"};
  auto sync = build_cluster_config_sync(config, self);
  // This node's own entry comes last: the host of its advertise address joined to peer_port, so
  // "[fd00::1]:7000" becomes "[fd00::1]:7100" with the brackets kept.
  EXPECT_EQ(sync.peers, (std::vector<std::string>{"10.0.0.9:7100", "[fd00::1]:7100"}));
  EXPECT_EQ(sync.ssh_secret_key, "");
  // The owner comes from the id passed in; the section here has no node id set.
  EXPECT_EQ(sync.ssh_secret_key_owner, self);
  EXPECT_FALSE(sync.tunnel_enabled);
  // Listed already: not added twice; no advertise address: nothing added.
  config.cluster->peers.push_back("[fd00::1]:7100");
  EXPECT_EQ(build_cluster_config_sync(config, self).peers.size(), 2u);
  config.cluster->advertise_addresses.clear();
  // Both lists are empty while peer_port is still 7100: a port alone yields no address.
  config.cluster->peers = {};
  EXPECT_TRUE(build_cluster_config_sync(config, self).peers.empty());
}

}  // namespace
}  // namespace wendro::daemon::cluster_bridge
