/*
 * Checks the rules that edit a node's view of its cluster: who is listed, at which addresses, with
 * which identity and time stamp. Most tests build a small ClusterSection in memory, hand it to a
 * rule and compare the section or the returned list with what is expected, so no daemon or network
 * is needed. Two ideas recur: addresses are often matched by host with the port left aside, and a
 * new stamp must come out later than the one it replaces. Tests share only the constants below,
 * but within a test later calls often work on the section earlier ones left, so their order
 * matters.
 */
#include "daemon/cluster_formation/roster/rules.hpp"
#include "daemon/cluster_formation/live_cluster_status.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::cluster_formation {
namespace {

// An identity is written as 64 lower-case hex digits. The broken ones in the first test miss that
// form by content, by case (64 times 'A') or by length (63 characters).
const std::string kKeyA(64, 'a');
const std::string kKeyB(64, 'b');
const Uuid kSelf = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kPeer = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kRemote = *Uuid::parse("33333333-3333-4333-8333-333333333333");

TEST(ValidateRoster, ABadIdentityNamesItsEntryAndNothingIsKept) {
  struct Case {
    config::PeerEntry entry;
    std::string named;
  };
  // The label in the error falls back from node id to first address to a fixed phrase. The first
  // case has both an id and an address and is named by its id; the second has two addresses and is
  // named by the first.
  const std::vector<Case> cases = {
      {{.node_id = kPeer, .addresses = {"10.0.0.2:9179"}, .identity = "xyz"}, kPeer.to_string()},
      {{.addresses = {"10.0.0.2:9179", "10.0.0.3:9179"}, .identity = std::string(64, 'A')}, "10.0.0.2:9179"},
      {{.identity = std::string(63, 'a')}, "an unnamed node"},
  };
  for (const auto& c : cases) {
    // A valid entry goes in ahead of the broken one, so the failure shows that one bad identity
    // rejects the whole roster instead of returning the good part.
    auto roster = validate_roster({{.node_id = kRemote, .identity = kKeyB}, c.entry}, kSelf, kKeyA);
    ASSERT_FALSE(roster);
    EXPECT_EQ(roster.error().message(), "the roster entry for " + c.named + " has an invalid identity");
  }
}

TEST(ValidateRoster, DropsThisNodeByIdOrKeyAndKeepsTheRestInOrder) {
  const std::vector<config::PeerEntry> roster = {
      {.node_id = kSelf, .addresses = {"a:1"}},
      {.node_id = kPeer, .addresses = {"b:1"}},  // no identity: kept, no pin
      {.addresses = {"c:1"}, .identity = kKeyA},  // this node's key
      {.node_id = kRemote, .addresses = {"d:1"}, .identity = kKeyB},
  };
  auto kept = validate_roster(roster, kSelf, kKeyA);
  ASSERT_TRUE(kept);
  // Of four entries, a:1 goes because of its id and c:1 because of its key. When no own id is
  // given, a:1 can no longer be recognised and three remain.
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].node_id, kPeer);
  EXPECT_EQ((*kept)[1].node_id, kRemote);
  // Without a node id of its own only the key tells this node apart.
  EXPECT_EQ(validate_roster(roster, std::nullopt, kKeyA)->size(), 3u);
}

TEST(LiftNodeRemoval, StampsLaterThanTheMarkItReplaces) {
  config::ClusterSection section;
  section.removed_nodes = {{.node_id = kRemote, .removed = true, .updated_at = 5000}};
  // Taking 4000 as it is would make the lifted mark look older than the removal at 5000, so the
  // stamp becomes 5000 + 1.
  lift_node_removal(section, kRemote, false, 4000);  // a clock behind the mark
  EXPECT_FALSE(section.removed_nodes[0].removed);
  EXPECT_EQ(section.removed_nodes[0].updated_at, 5001);
  // kPeer has no mark yet. With true as the third argument a record is appended, and with nothing
  // to outrun it takes the given time unchanged.
  lift_node_removal(section, kPeer, true, 7000);
  ASSERT_EQ(section.removed_nodes.size(), 2u);
  EXPECT_EQ(section.removed_nodes[1].updated_at, 7000);
}

TEST(UpsertRosterEntry, FindsTheNodeByIdThenByHostAndTurnsBarePeersIntoEntries) {
  config::ClusterSection section;
  section.peers = {"10.0.0.9:9179"};
  section.peer_nodes = {{.addresses = {"10.0.0.5:9179"}}};
  // The same host on another port: the entry is reused and gains the address.
  upsert_roster_entry(section, kRemote, std::string("remote"), "10.0.0.5:9279", kKeyB, 42);
  ASSERT_EQ(section.peer_nodes.size(), 2u);
  EXPECT_EQ(section.peer_nodes[0].node_id, kRemote);
  EXPECT_EQ(section.peer_nodes[0].name, "remote");
  EXPECT_EQ(section.peer_nodes[0].addresses, (std::vector<std::string>{"10.0.0.5:9179", "10.0.0.5:9279"}));
  EXPECT_EQ(section.peer_nodes[0].identity, kKeyB);
  EXPECT_EQ(section.peer_nodes[0].identity_updated_at, 42);
  EXPECT_EQ(section.peer_nodes[1].addresses, (std::vector<std::string>{"10.0.0.9:9179"}));
  EXPECT_EQ(section.peers, (std::vector<std::string>{"10.0.0.9:9179"}));  // the bare list itself stays
  // Found again by id, wherever it is now; the address is not listed twice.
  upsert_roster_entry(section, kRemote, std::nullopt, "10.0.0.5:9279", kKeyA, 43);
  // The bare peer is still in section.peers, yet a second call must not turn it into another
  // entry. Passing no name also leaves the stored one alone.
  EXPECT_EQ(section.peer_nodes.size(), 2u);
  EXPECT_EQ(section.peer_nodes[0].addresses.size(), 2u);
  EXPECT_EQ(section.peer_nodes[0].name, "remote");
  // An IPv6 host in brackets is a host of its own.
  upsert_roster_entry(section, std::nullopt, std::nullopt, "[fe80::1]:9179", kKeyA, 44);
  EXPECT_EQ(section.peer_nodes.size(), 3u);
}

TEST(AdoptionAddresses, TheAdvertiseAddressAndThePeerAddressMadeOfIt) {
  EXPECT_EQ(choose_adoption_advertise_address(std::string("192.168.1.4:9178"), {"10.0.0.1:9178"}, {}), "192.168.1.4:9178");
  EXPECT_EQ(choose_adoption_advertise_address(std::string(""), {"10.0.0.1:9178"}, {}), "10.0.0.1:9178");
  EXPECT_EQ(choose_adoption_advertise_address(std::nullopt, {}, {"127.0.0.1", "::1", "LocalHost", "192.168.1.7"}),
            "192.168.1.7");
  EXPECT_FALSE(choose_adoption_advertise_address(std::nullopt, {}, {"127.0.0.1", "::1", "127.4.5.6"}));

  struct Case {
    std::string advertise, peer;
  };
  // The port is replaced if there is one and added if not, and an IPv6 host keeps its brackets. A
  // tunnel address has a colon but no port, so it must pass through untouched.
  for (const auto& c : std::vector<Case>{{"192.168.1.4:9178", "192.168.1.4:9179"},
                                         {"192.168.1.4", "192.168.1.4:9179"},
                                         {"[fe80::1]:9178", "[fe80::1]:9179"},
                                         {"tunnel:abc", "tunnel:abc"}})
    EXPECT_EQ(peer_address_of(c.advertise, 9179), c.peer) << c.advertise;
}

TEST(RosterForAdoptedNode, ThisNodeFirstThenWhatTheRemoteIsNot) {
  config::ClusterSection section;
  section.peer_nodes = {
      {.node_id = kRemote, .addresses = {"10.0.0.5:9179"}, .identity = kKeyB},  // the remote by id
      {.addresses = {"10.0.0.5:9179", "10.0.0.5:9180"}},                       // all on the remote's host
      {.node_id = kPeer, .addresses = {"10.0.0.5:9181", "10.0.0.6:9179"}},      // one elsewhere: kept
  };
  section.peers = {"10.0.0.6:9179", "10.0.0.7:9179", "10.0.0.5:9999"};
  OwnRosterEntry own{.node_id = kSelf, .name = std::string("one"), .advertise_address = "10.0.0.1:9179",
                     .identity_hex = kKeyA, .now_ms = 77};
  auto roster = roster_for_adopted_node(section, own, kRemote, "10.0.0.5");
  ASSERT_EQ(roster.size(), 3u);
  EXPECT_EQ(roster[0].node_id, kSelf);
  EXPECT_EQ(roster[0].addresses, (std::vector<std::string>{"10.0.0.1:9179"}));
  EXPECT_EQ(roster[0].identity_updated_at, 77);
  EXPECT_EQ(roster[1].node_id, kPeer);
  EXPECT_EQ(roster[2].addresses, (std::vector<std::string>{"10.0.0.7:9179"}));
  // No advertise address: this node's entry lists none.
  own.advertise_address.clear();
  EXPECT_TRUE(roster_for_adopted_node(std::nullopt, own, kRemote, "10.0.0.5")[0].addresses.empty());
}

TEST(MembersWithAdmission, ReplacesTheRecordOfTheSameIdentity) {
  const std::vector<config::MemberRecord> members = {{.node_id = kPeer, .identity = kKeyA}, {.node_id = kRemote, .identity = kKeyB}};
  // The admitted record takes the place of the one with kKeyB, so two records stay two and the
  // identity never appears twice.
  auto out = members_with_admission(members, {.node_id = kRemote, .identity = kKeyB, .admitted = true});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].identity, kKeyA);
  EXPECT_TRUE(out[1].admitted);
}

}  // namespace
}  // namespace wendro::daemon::cluster_formation

namespace wendro::daemon::cluster_formation {
namespace {

TEST(RecordLivePeer, LearnsAPeerWithoutOverwritingAPinAndMovesItsHost) {
  const std::string kPinned(64, 'd'), kPresented(64, 'e');
  config::ClusterSection section;
  section.peers = {"10.0.0.5:9179"};
  // A bare address is taken over by the first live peer listed at it.
  EXPECT_TRUE(record_live_peer(section, {.node_id = kPeer, .display_name = std::string("two"), .address = "10.0.0.5:9179",
                                         .tunnel_endpoint_id = std::string("ep1"), .identity = kPresented}));
  ASSERT_EQ(section.peer_nodes.size(), 1u);
  EXPECT_EQ(section.peer_nodes[0].node_id, kPeer);
  EXPECT_EQ(section.peer_nodes[0].name, "two");
  EXPECT_EQ(section.peer_nodes[0].addresses, (std::vector<std::string>{"10.0.0.5:9179", "tunnel:ep1"}));
  EXPECT_EQ(section.peer_nodes[0].identity, kPresented);
  // An identity learnt from a live connection carries no stamp, unlike one set through
  // upsert_roster_entry or pin_roster_identity.
  EXPECT_FALSE(section.peer_nodes[0].identity_updated_at);
  // The same facts again change nothing (no save follows).
  EXPECT_FALSE(record_live_peer(section, {.node_id = kPeer, .address = "10.0.0.5:9179", .identity = kPresented}));

  // A pinned identity stays; a peer on a moved host takes the host from the entry that had it.
  section.peer_nodes = {{.node_id = kPeer, .addresses = {"10.0.0.5:9179"}, .identity = kPinned, .identity_updated_at = 9},
                        {.node_id = kRemote, .addresses = {"10.0.0.7:9179"}}};
  EXPECT_TRUE(record_live_peer(section, {.node_id = kPeer, .address = "10.0.0.7:9180", .identity = kPresented}));
  ASSERT_EQ(section.peer_nodes.size(), 1u) << "the entry left without addresses is dropped";
  EXPECT_EQ(section.peer_nodes[0].identity, kPinned);
  EXPECT_EQ(section.peer_nodes[0].identity_updated_at, 9);
  EXPECT_EQ(section.peer_nodes[0].addresses, (std::vector<std::string>{"10.0.0.5:9179", "10.0.0.7:9180"}));
  // An identity that is not a key is left out; the rest is still recorded.
  EXPECT_TRUE(record_live_peer(section, {.node_id = kSelf, .address = "10.0.0.8:9179", .identity = std::string("nope")}));
  EXPECT_FALSE(section.peer_nodes.back().identity);
}

}  // namespace
}  // namespace wendro::daemon::cluster_formation

namespace wendro::daemon::cluster_formation {
namespace {

TEST(PinRosterIdentity, StampsPastANearFutureStampAndLearnsAListedNode) {
  config::ClusterSection section;
  // The held stamp is 100 ahead of the time passed below, which is close enough to be respected:
  // the new one is 1'000'100 + 1.
  section.peer_nodes = {{.node_id = kPeer, .name = std::string(""), .identity_updated_at = 1'000'100}};
  auto pinned = pin_roster_identity(section, kPeer, kKeyA, 1'000'000, std::nullopt);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->label, "") << "an empty roster name is still the name";
  EXPECT_EQ(pinned->stamp, 1'000'101);
  // At 300'001 ahead the held stamp is no longer followed. Otherwise one wrong clock would push
  // every later stamp into the future too.
  section.peer_nodes[0].identity_updated_at = 1'000'000 + 300'001;  // too far ahead: replaced by now
  EXPECT_EQ(pin_roster_identity(section, kPeer, kKeyA, 1'000'000, std::nullopt)->stamp, 1'000'000);

  auto unknown = pin_roster_identity(section, kRemote, kKeyB, 5, std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Node " + kRemote.to_string() + " is not known to this cluster.");
  // The same call that failed without listing details now succeeds: they supply the name and
  // addresses for a new entry, with the endpoint id written as a tunnel: address.
  auto learnt = pin_roster_identity(section, kRemote, kKeyB, 5, ListedNode{std::string("three"), "10.0.0.3:9179", std::string("ep")});
  ASSERT_TRUE(learnt);
  EXPECT_EQ(learnt->label, "three");
  EXPECT_EQ(section.peer_nodes.back().addresses, (std::vector<std::string>{"10.0.0.3:9179", "tunnel:ep"}));
}

TEST(RemoveUnownedAddress, OnlyAddressesNoNodeOwnsGoAndTheyGoByHost) {
  config::ClusterSection section;
  section.advertise_addresses = {"10.0.0.1:9178"};
  section.peers = {"10.0.0.9:9179", "10.0.0.9:9180", "10.0.0.2:9179", "10.0.0.1:9179"};
  section.peer_nodes = {{.node_id = kPeer, .addresses = {"10.0.0.2:9179"}}, {.addresses = {"10.0.0.9:9181"}}};
  EXPECT_EQ(unowned_roster_addresses(section), (std::vector<std::string>{"10.0.0.9:9179", "10.0.0.9:9180", "10.0.0.9:9181"}));
  for (const std::string owned : {"10.0.0.2:9179", "10.0.0.1:9179"}) {
    auto refused = remove_unowned_address(section, owned);
    ASSERT_FALSE(refused) << owned;
    EXPECT_EQ(refused.error().message(),
              owned + " is not an unowned roster address. A known node's address goes with the node: remove the node instead.");
  }
  auto dropped = remove_unowned_address(section, "10.0.0.9:9179");
  ASSERT_TRUE(dropped);
  // Naming one port removes the host on all three, from the bare list and from the entry alike.
  // Only the address that was asked for is recorded in removed_addresses.
  EXPECT_EQ(*dropped, (std::vector<std::string>{"10.0.0.9:9179", "10.0.0.9:9180", "10.0.0.9:9181"}));
  EXPECT_EQ(section.peers, (std::vector<std::string>{"10.0.0.2:9179", "10.0.0.1:9179"}));
  EXPECT_EQ(section.peer_nodes.size(), 1u) << "the id-less entry left without addresses is dropped";
  EXPECT_EQ(section.removed_addresses, (std::vector<std::string>{"10.0.0.9:9179"}));
}

TEST(NodeRemovalTexts, StampsAuditDetailAndNames) {
  // The result is the current time, or one past the held stamp if that is later: 70 held at time
  // 50 gives 71. The largest value stays as it is, since adding one would overflow. Unlike
  // pin_roster_identity, a stamp far ahead is still honoured here.
  EXPECT_EQ(next_rotation_stamp(std::nullopt, 50), 50);
  EXPECT_EQ(next_rotation_stamp(std::int64_t{70}, 50), 71);
  EXPECT_EQ(next_rotation_stamp(std::numeric_limits<std::int64_t>::max(), 50), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(rotation_audit_detail("rotated here", {kPeer, kRemote}, {}),
            "rotated here; updated=" + kPeer.to_string() + "," + kRemote.to_string() + "; revoked=");
  // Surrounding blanks and line breaks are trimmed before the message is chosen, so a name of
  // spaces alone counts as cleared.
  EXPECT_EQ(rename_message("  alpha  "), "Node renamed to \"alpha\"");
  EXPECT_EQ(rename_message("   "), "Node name cleared");
  EXPECT_EQ(rename_message("  laptop \n"), "Node renamed to \"laptop\"");

  config::ClusterSection section;
  section.peers = {"10.0.0.5:9180", "10.0.0.6:9179"};
  section.peer_nodes = {{.node_id = kPeer, .addresses = {"10.0.0.5:9179"}}, {.addresses = {"10.0.0.5:9179"}}};
  const auto addresses = collect_node_addresses(section, kPeer, std::string("10.0.0.5:9181"));
  // The live address comes first, then those of kPeer's own entry. The bare peer on port 9180 is
  // not collected, but it still goes below because forgetting works by host.
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.0.0.5:9181", "10.0.0.5:9179"}));
  forget_node_addresses(section, kPeer, addresses);
  EXPECT_EQ(section.peers, (std::vector<std::string>{"10.0.0.6:9179"}));
  // Both entries are gone: kPeer's own, and the one without an id whose only address was on the
  // forgotten host.
  EXPECT_TRUE(section.peer_nodes.empty());
}

// The status names each peer that keeps a vault this node is left out of, once, with that vault.
TEST(ClusterStatusVaults, EachPeerKeepingAVaultThisNodeLacksIsListed) {
  const Uuid here = Uuid::v4(), keeper = Uuid::v4(), sharer = Uuid::v4();
  config::DaemonConfig config;
  // keeper holds two vaults that leave this node out, and sharer holds only one that includes it.
  // So keeper is listed once, with the first such vault in config order, and sharer not at all.
  config.vaults = {{.id = "shared", .name = "Shared", .nodes = {here.to_string(), sharer.to_string()}},
                   {.id = "private", .name = "Private", .nodes = {keeper.to_string()}},
                   {.id = "also", .name = "Also", .nodes = {keeper.to_string()}}};
  ClusterInfo info;
  info.node_id = here;
  for (const Uuid& id : {keeper, sharer}) info.peers.push_back(NodeInfo{.id = id});
  auto blocked = vault_blocked_peers(config, info);
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0].node_id, keeper);
  EXPECT_EQ(blocked[0].vault, "Private");
}

}  // namespace
}  // namespace wendro::daemon::cluster_formation
