// The roster a peer syncs, merged into this node's: whose identity stands, which addresses
// stay, and what the node layer is told to dial, drop and pin.

#include <gtest/gtest.h>

#include "daemon/cluster_bridge/membership/node_removals.hpp"
#include "daemon/cluster_bridge/membership/roster_sync.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::daemon::cluster_bridge {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

std::string new_identity() { return identity::public_key_hex(*identity::generate_identity()); }

struct RosterSync : ::testing::Test {
  config::ClusterSection section;
  const Uuid self = Uuid::v4(), sender = Uuid::v4(), other = Uuid::v4();
  RosterSync() {
    section.advertise_addresses = {"10.0.0.1:7000"};
    section.peer_port = 7101;
  }
  RosterApplyOutcome apply(std::vector<std::string> peers, std::vector<config::PeerEntry> in,
                           std::map<Uuid, std::string> known = {}, std::map<Uuid, std::uint16_t> ports = {}) {
    return apply_synced_roster(section, peers, std::move(in), sender, self, known, ports, kNow);
  }
};

TEST_F(RosterSync, NewEntriesJoinAndOwnAddressesNeverDo) {
  const auto id = new_identity();
  // Another node on this node's host (10.0.0.1:7102) stays: only this node's own peer address goes.
  auto out = apply({"10.0.0.1:7101", "10.0.0.2:7101", "10.0.0.2:7101"},
                   {{.node_id = other, .name = "c", .addresses = {"10.0.0.3:7101", "10.0.0.1:7101", "10.0.0.1:7102"}, .identity = id,
                     .identity_updated_at = 5},
                    {.node_id = self, .name = "me", .addresses = {"10.0.0.9:7101"}}});
  EXPECT_EQ(section.peers, std::vector<std::string>{"10.0.0.2:7101"}) << "own host and repeats left out";
  ASSERT_EQ(section.peer_nodes.size(), 1u) << "this node's own entry is dropped";
  EXPECT_EQ(section.peer_nodes[0].addresses, (std::vector<std::string>{"10.0.0.3:7101", "10.0.0.1:7102"}));
  EXPECT_EQ(out.dial_addresses, (std::vector<std::string>{"10.0.0.2:7101", "10.0.0.3:7101", "10.0.0.1:7102"}));
  EXPECT_EQ(out.new_address_count, 3u);
  ASSERT_EQ(out.changed_pins.size(), 1u);
  EXPECT_EQ(out.changed_pins[0].node_id, other);
  EXPECT_EQ(out.changed_pins[0].identity_updated_at, 5);
  EXPECT_TRUE(out.changed);
  // The same sync again changes nothing and pins nothing new.
  auto again = apply({"10.0.0.2:7101"}, {{.node_id = other, .name = "c", .addresses = {"10.0.0.3:7101", "10.0.0.1:7102"}, .identity = id,
                                          .identity_updated_at = 5}});
  EXPECT_FALSE(again.changed);
  EXPECT_TRUE(again.changed_pins.empty());
  EXPECT_EQ(again.new_address_count, 0u);
}

// Every peer lists the others in its own order and syncs as it links: the same addresses in
// another order are no change (a save each would rewrite the configuration once per peer), the
// addresses kept stay where they were, and the sender's list still decides which are kept.
TEST_F(RosterSync, ThePeerListKeepsItsOrderAndOnlyTheSetCounts) {
  section.peers = {"10.0.0.2:7101", "10.0.0.3:7101", "10.0.0.4:7101"};
  auto reordered = apply({"10.0.0.4:7101", "10.0.0.1:7101", "10.0.0.2:7101", "10.0.0.3:7101"}, {});
  EXPECT_FALSE(reordered.changed);
  EXPECT_EQ(section.peers, (std::vector<std::string>{"10.0.0.2:7101", "10.0.0.3:7101", "10.0.0.4:7101"}));
  EXPECT_EQ(reordered.new_address_count, 0u);

  auto changed = apply({"10.0.0.6:7101", "10.0.0.4:7101", "10.0.0.5:7101", "10.0.0.2:7101"}, {});
  EXPECT_TRUE(changed.changed);
  EXPECT_EQ(section.peers, (std::vector<std::string>{"10.0.0.2:7101", "10.0.0.4:7101", "10.0.0.6:7101", "10.0.0.5:7101"}))
      << "kept ones in place, the sender's new ones after them in its order, the one it dropped gone";
  EXPECT_EQ(changed.new_address_count, 2u);
}

TEST_F(RosterSync, WhoseIdentityStands) {
  const auto pinned = new_identity(), offered = new_identity();
  struct Case {
    const char* name;
    Uuid entry_node;
    std::optional<std::string> local;
    std::optional<std::int64_t> local_at;
    std::string incoming;
    std::optional<std::int64_t> incoming_at;
    bool known_by_node_layer;
    std::string want;
  };
  const std::string bad = "not-hex";
  const std::vector<Case> cases{
      {"another node's pin is never replaced", other, pinned, 1, offered, 99, false, pinned},
      {"the node layer's pin guards too: nothing is taken", other, std::nullopt, std::nullopt, offered, 99, true, ""},
      {"the sender states its own, later stamp wins", sender, pinned, 1, offered, 2, false, offered},
      {"the sender's older stamp loses", sender, pinned, 5, offered, 2, false, pinned},
      {"equal stamps: the greater text", sender, pinned, 3, offered, 3, false, std::max(pinned, offered)},
      {"far-future incoming is ignored", sender, pinned, 1, offered, kNow + 300'001, false, pinned},
      {"at the limit it is taken", sender, pinned, 1, offered, kNow + 300'000, false, offered},
      {"a far-future local stamp loses to anything", sender, pinned, kNow + 10'000'000, offered, 0, false, offered},
      {"a malformed identity is ignored", sender, pinned, 1, bad, 9, false, pinned},
  };
  for (const auto& c : cases) {
    section.peer_nodes = {{.node_id = c.entry_node, .name = "n", .addresses = {"10.0.0.5:7101"}, .identity = c.local,
                           .identity_updated_at = c.local_at}};
    std::map<Uuid, std::string> known;
    if (c.known_by_node_layer) known[c.entry_node] = pinned;
    (void)apply({}, {{.node_id = c.entry_node, .addresses = {"10.0.0.5:7101"}, .identity = c.incoming,
                      .identity_updated_at = c.incoming_at}},
                known);
    ASSERT_EQ(section.peer_nodes.size(), 1u) << c.name;
    EXPECT_EQ(section.peer_nodes[0].identity.value_or(""), c.want) << c.name;
  }
}

TEST_F(RosterSync, ClaimedHostsMoveAndStaleAddressesAreDropped) {
  section.peer_nodes = {{.node_id = sender, .name = "b", .addresses = {"10.0.0.7:7101", "10.0.0.7:7001"}},
                        {.name = "unknown", .addresses = {"10.0.0.8:7101"}}};
  section.removed_addresses = {"10.0.0.9:7101"};
  auto out = apply({"10.0.0.9:7101"},
                   {{.node_id = other, .name = "c", .addresses = {"10.0.0.8:7101"}},
                    {.node_id = sender, .addresses = {"10.0.0.7:7101"}}},
                   {}, {{sender, 7101}});
  // The node-less entry lost its host to "c" and went away; "c" took it.
  ASSERT_EQ(section.peer_nodes.size(), 2u);
  EXPECT_EQ(section.peer_nodes[1].node_id, other);
  EXPECT_EQ(section.peer_nodes[1].addresses, std::vector<std::string>{"10.0.0.8:7101"});
  // The sender's address on a port it no longer announces is pruned, and so is a removed peer.
  EXPECT_EQ(section.peer_nodes[0].addresses, std::vector<std::string>{"10.0.0.7:7101"});
  EXPECT_TRUE(section.peers.empty());
  EXPECT_EQ(out.dropped_addresses, (std::vector<std::string>{"10.0.0.7:7001", "10.0.0.9:7101"}));
}

// Pruning keeps the order of what stays; an entry without a node id goes only by its host, and
// forgetting one node of a shared host leaves its neighbours.
TEST_F(RosterSync, PruningByNodeAndByHost) {
  const Uuid a = Uuid::v4(), b = Uuid::v4(), c = Uuid::v4();
  const std::vector<config::PeerEntry> roster = {{.node_id = a, .addresses = {"10.0.0.2:7101"}},
                                                 {.node_id = std::nullopt, .addresses = {"10.0.0.3:7101"}},
                                                 {.node_id = b, .addresses = {"10.0.0.9:1", "10.0.0.3:7102"}},
                                                 {.node_id = c, .addresses = {"[::1]:7101"}}};
  auto ids = [](const std::vector<config::PeerEntry>& entries) {
    std::vector<std::optional<Uuid>> out;
    for (const auto& e : entries) out.push_back(e.node_id);
    return out;
  };
  auto one = roster;
  prune_roster_for_node(one, a, {});
  EXPECT_EQ(ids(one), (std::vector<std::optional<Uuid>>{std::nullopt, b, c})) << "by id only";
  one = roster;
  prune_roster_for_node(one, c, {"10.0.0.3"});
  EXPECT_EQ(ids(one), (std::vector<std::optional<Uuid>>{a})) << "the host takes the id-less entry and b";
  auto many = roster;
  prune_roster_for_nodes(many, {a, c}, {"[::1]"});
  EXPECT_EQ(ids(many), (std::vector<std::optional<Uuid>>{std::nullopt, b}));
  many = roster;
  prune_roster_for_nodes(many, {}, {});
  EXPECT_EQ(many.size(), roster.size());

  section.peers = {"127.0.0.1:7101", "127.0.0.1:7102"};
  section.peer_nodes = {{.node_id = a, .addresses = {"127.0.0.1:7101"}}, {.node_id = b, .addresses = {"127.0.0.1:7102"}}};
  forget_roster_node(section, a);
  EXPECT_EQ(ids(section.peer_nodes), (std::vector<std::optional<Uuid>>{b}));
  EXPECT_EQ(section.peers, std::vector<std::string>{"127.0.0.1:7102"});
}

TEST_F(RosterSync, NodeRemovalsMergeByStampAndARemovalWinsATie) {
  const Uuid a = Uuid::v4(), b = Uuid::v4(), c = Uuid::v4(), d = Uuid::v4();
  section.peers = {"10.0.0.2:7101", "10.0.0.3:7101", "10.0.0.4:7101"};
  section.peer_nodes = {{.node_id = a, .addresses = {"10.0.0.2:7101"}}, {.node_id = b, .addresses = {"10.0.0.3:7101"}},
                        {.node_id = c, .addresses = {"10.0.0.4:7101"}}};
  section.removed_nodes = {{b, false, 10}, {c, true, 10}, {d, true, 10}};
  auto out = merge_node_removals(section,
                                 {{self, true, 99},  // never about this node
                                  {a, true, 5},      // new: removed and forgotten
                                  {b, true, 10},     // a tie: the removal wins
                                  {c, false, 9},     // older: nothing
                                  {d, false, 11}},   // newer adoption lifts it
                                 self);
  EXPECT_EQ(out.newly_removed, (std::vector<Uuid>{a, b}));
  EXPECT_EQ(out.restored, std::vector<Uuid>{d});
  ASSERT_EQ(section.peer_nodes.size(), 1u);
  EXPECT_EQ(section.peer_nodes[0].node_id, c);
  EXPECT_EQ(section.peers, std::vector<std::string>{"10.0.0.4:7101"});
  EXPECT_EQ(section.removed_nodes.size(), 4u) << "nothing about this node";
  // A tie never lifts a removal.
  auto tie = merge_node_removals(section, {{b, false, 10}}, self);
  EXPECT_TRUE(tie.restored.empty());
  // This node's own change always moves the stamp above the one it replaces.
  mark_node_removal(section, c, false, 3);
  EXPECT_EQ(section.removed_nodes[1].updated_at, 11);
  EXPECT_FALSE(section.removed_nodes[1].removed);
  EXPECT_TRUE(merge_removed_addresses(section, {" 10.0.0.9:1 ", "", "10.0.0.9:1"}));
  EXPECT_EQ(section.removed_addresses, std::vector<std::string>{"10.0.0.9:1"});
  EXPECT_FALSE(merge_removed_addresses(section, {"10.0.0.9:1"}));
}

}  // namespace
}  // namespace wendro::daemon::cluster_bridge
