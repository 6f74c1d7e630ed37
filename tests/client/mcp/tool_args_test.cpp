// Shared pieces of the tool bodies: how a node is named to a person, and the schema property
// of a time argument.

#include <gtest/gtest.h>

#include "client/commands/diagnostics/clients_command.hpp"
#include "client/mcp/tool_args.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {
namespace {

// Builds a cluster status by hand and checks how nodes in it are named and which of them a call is
// sent to, then pins the schema text of a time argument. Small numbers become ids by zero-padding
// to twelve digits, so 2 ends in 000000000002.
Uuid id(int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

TEST(NodeLabel, OwnNameThenTheFirstListedNameThenTheId) {
  ClusterInfo status;
  status.node_id = id(1);
  status.display_name = "laptop";
  // Node 2 is listed twice to show that the search stops at the first entry with the id, even a
  // nameless one. The entry for node 1 is used only once the status has no name of its own.
  status.peers = {NodeInfo{.id = id(2)}, NodeInfo{.id = id(2), .display_name = "later"},
                  NodeInfo{.id = id(3), .display_name = "db"}, NodeInfo{.id = id(1), .display_name = "stale"}};
  EXPECT_EQ(node_label(status, id(1)), "laptop");
  EXPECT_EQ(node_label(status, id(3)), "db");
  EXPECT_EQ(node_label(status, id(2)), id(2).to_string());  // the first entry has no name
  EXPECT_EQ(node_label(status, id(4)), id(4).to_string());
  status.display_name.reset();
  EXPECT_EQ(node_label(status, id(1)), "stale");
}

TEST(NodeTargets, TheNamedNodeElseThisOneAndTheConnectedPeers) {
  ClusterInfo status;
  status.node_id = id(1);
  status.display_name = "laptop";
  // Peers count as connected unless marked otherwise. Node 3 is therefore left out when no node is
  // named, but can still be picked by its id; names match whatever their case.
  status.peers = {NodeInfo{.id = id(2), .display_name = "db"}, NodeInfo{.id = id(3), .connected = false},
                  NodeInfo{.id = id(4)}};
  using T = NodeTarget;
  EXPECT_EQ(*node_targets(status, std::nullopt), (std::vector<T>{{id(1), "laptop"}, {id(2), "db"}, {id(4), id(4).to_string()}}));
  EXPECT_EQ(*node_targets(status, "DB"), (std::vector<T>{{id(2), "db"}}));
  EXPECT_EQ(*node_targets(status, id(3).to_string()), (std::vector<T>{{id(3), id(3).to_string()}}));
  EXPECT_EQ(node_targets(status, "web").error().to_string(), "no node named web in this cluster");
}

TEST(TimeArgumentSchema, SaysHowATimeWithoutOffsetIsRead) {
  EXPECT_EQ(json::to_compact(time_argument_schema("When the work started")),
            R"({"description":"When the work started: RFC 3339 with the user's UTC offset (2026-11-09T09:00:00+01:00). )"
            R"(Without an offset (2026-11-09T09:00) it is read in this machine's time zone.","type":"string"})");
}

}  // namespace
}  // namespace wendro::client::mcp
