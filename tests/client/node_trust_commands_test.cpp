// The node trust commands before anything is sent: the controllers request, zone edits on a
// layout, node and zone lookups, and the printed layout.

#include <gtest/gtest.h>

#include "client/commands/cluster/node_trust_commands.hpp"
#include "protocol/client_message/teams_nodes.hpp"

namespace wendro::client {
namespace {

namespace cm = client_message;

// Pads n with zeros to the 12 decimal digits of the last group, so id(100) ends in 000000000100.
// Different numbers give different ids, and n must not be negative.
Uuid id(int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

TEST(NodeControllersRequest, Table) {
  using C = NodeSubcommand::Controllers;
  // With neither a list nor the any flag the request only reads; leaving out the node keeps
  // node_id unset.
  auto get = node_controllers_request(C{});
  ASSERT_TRUE(get && get->get<cm::GetNodeControllers>());
  EXPECT_FALSE(get->get<cm::GetNodeControllers>()->node_id);
  // The flag wins over a list.
  auto any = node_controllers_request(C{.node = " 00000000-0000-4000-8000-00000000000A ", .set = std::vector<std::string>{"x"}, .any = true});
  ASSERT_TRUE(any && any->get<cm::SetNodeControllers>()) << any.error().to_string();
  // An unset list means any node may control it. The "x" given as the list would be an error if it
  // were parsed, so success shows it is not looked at.
  EXPECT_FALSE(any->get<cm::SetNodeControllers>()->controllers);
  EXPECT_EQ(any->get<cm::SetNodeControllers>()->node_id, Uuid::parse("00000000-0000-4000-8000-00000000000a").value());
  auto blanks = node_controllers_request(C{.set = std::vector<std::string>{" ", ""}});
  // The blanks are dropped but the list stays present and empty, which is a different request from
  // the unset one above: no controllers rather than any.
  EXPECT_EQ(blanks->get<cm::SetNodeControllers>()->controllers, std::vector<Uuid>{});
  // The message quotes the text as typed, so the leading blank shows up as a second space.
  EXPECT_EQ(node_controllers_request(C{.node = " web-1"}).error().to_string(), "invalid node id  web-1: must be a UUID");
  EXPECT_EQ(node_controllers_request(C{.set = std::vector<std::string>{id(1).to_string(), "x"}}).error().to_string(),
            "invalid node id x: must be a UUID");
}

TEST(NodeControllersText, ZoneThenList) {
  // A node in a zone gets both parts: the zone line first, then its own list, even though the zone
  // rules are the ones followed.
  server_message::NodeControllers reply{.node_id = id(1), .controllers = std::vector<Uuid>{id(2)}, .zone = id(3)};
  EXPECT_EQ(node_controllers_text(reply), id(1).to_string() + ": in trust zone " + id(3).to_string() +
                                              "; its controllers follow the zone rules (wendro zones)\n" +
                                              id(1).to_string() + ": only these nodes may control it:\n  " +
                                              id(2).to_string() + "\n");
}

// Every edit starts from the same small layout, as apply returns a changed copy and leaves layout_
// alone. Web is in Ops, "db" and "DB" clash once case is ignored, and the last peer has no name
// and can only be given by id. The id for a new zone is passed in, always id(9), so results can be
// predicted.
class Zones : public ::testing::Test {
 protected:
  ClusterInfo cluster_ = [] {
    ClusterInfo c;
    c.node_id = id(100);
    c.display_name = "web";
    c.peers = {NodeInfo{.id = id(100), .display_name = "web"}, NodeInfo{.id = id(101), .display_name = "db"},
               NodeInfo{.id = id(102), .display_name = "DB"}, NodeInfo{.id = id(103)}};
    return c;
  }();
  TrustZonesConfig layout_{.zones = {{id(1), "Ops", {id(1)}}, {id(2), "Dev", {id(1), id(2)}}}, .nodes = {{id(100), id(1)}}};

  Result<TrustZonesConfig> apply(ZoneSubcommand command) { return apply_zone_command(cluster_, layout_, command, id(9)); }
};

TEST_F(Zones, EditsAndTheirRefusals) {
  using Z = ZoneSubcommand;
  auto added = apply(Z{Z::Add{"QA", std::nullopt}});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->zones.back().controlled_by, std::vector<Uuid>{id(9)});  // a new zone controls itself
  auto listed = apply(Z{Z::Add{"QA", std::vector<std::string>{"dev", " ", "OPS"}}});
  // Names match in any case, the blank is dropped, and the result comes out as Ops then Dev, not
  // in the order typed.
  EXPECT_EQ(listed->zones.back().controlled_by, (std::vector<Uuid>{id(1), id(2)}));
  // Rule names are looked up among the existing zones, so a zone being added cannot name itself.
  EXPECT_EQ(apply(Z{Z::Add{"QA", std::vector<std::string>{"QA"}}}).error().to_string(), "no trust zone named QA");
  // The name is trimmed before it is compared, and "dev" clashes with "Dev".
  EXPECT_EQ(apply(Z{Z::Add{" dev ", std::nullopt}}).error().to_string(), "two trust zones are named dev");

  // Removing a zone also takes its id out of the other zones' rules and drops its nodes'
  // assignments. Dev goes from Ops and Dev to Dev alone, and web is left unassigned; otherwise the
  // layout would keep ids that name nothing.
  auto removed = apply(Z{Z::Remove{"ops"}});
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->zones.size(), 1u);
  EXPECT_EQ(removed->zones[0].controlled_by, std::vector<Uuid>{id(2)});
  EXPECT_TRUE(removed->nodes.empty());
  // By id only in lower case.
  EXPECT_TRUE(apply(Z{Z::Remove{id(2).to_string()}}));
  EXPECT_FALSE(apply(Z{Z::Remove{"00000000-0000-4000-8000-00000000000A"}}));

  EXPECT_EQ(apply(Z{Z::Rename{"dev", " Build "}})->zones[1].name, "Build");
  // An empty rule list is kept as no controlling zone; it does not fall back to the zone itself as
  // a new zone without a list does.
  EXPECT_EQ(apply(Z{Z::Rules{"dev", {}}})->zones[1].controlled_by, std::vector<Uuid>{});

  auto assigned = apply(Z{Z::Assign{"WEB", "dev"}});  // the connected node, also a member, counts once
  ASSERT_TRUE(assigned) << assigned.error().to_string();
  EXPECT_EQ(assigned->nodes.at(id(100)), id(2));
  // "none" in any case is not looked up as a zone; it takes the node's assignment away.
  EXPECT_TRUE(apply(Z{Z::Assign{id(100).to_string(), "NONE"}})->nodes.empty());
  // Clearing a node that has no assignment succeeds and changes nothing.
  EXPECT_EQ(apply(Z{Z::Assign{id(103).to_string(), "none"}})->nodes, layout_.nodes);
  // Two matches are refused rather than the first one taken, as a wrong guess would put trust
  // rules on the wrong node.
  EXPECT_EQ(apply(Z{Z::Assign{"db", "dev"}}).error().to_string(), "several nodes are named db; use its UUID");
  EXPECT_EQ(apply(Z{Z::Assign{" cache", "dev"}}).error().to_string(), "no node named  cache; use its UUID");
}

TEST_F(Zones, PrintedLayout) {
  // id(8) belongs to no zone in the layout, so Idle prints as controlled by no zone.
  layout_.zones.push_back({id(3), "Idle", {id(8)}});
  EXPECT_EQ(trust_zones_text(layout_, cluster_),
            "Ops - controlled by: Ops\n  web (" + id(100).to_string() + ")\n"
            "Dev - controlled by: Ops, Dev\n  (no nodes)\n"
            "Idle - controlled by: no zone\n  (no nodes)\n");
  EXPECT_EQ(trust_zones_text({}, cluster_),
            "No trust zones. Every node uses its own controller list (wendro node controllers).\n");
}

}  // namespace
}  // namespace wendro::client
