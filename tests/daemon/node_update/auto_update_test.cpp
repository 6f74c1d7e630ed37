// The rules of the automatic update: the manifest address a setting names, and the idle
// check that lets an install start only while nobody uses the cluster.

#include <gtest/gtest.h>

#include "daemon/node_update/auto_update.hpp"

namespace wendro::daemon::node_update {
namespace {

using namespace std::chrono_literals;

TEST(AutoUpdate, ManifestAddressOfASetting) {
  struct Case {
    std::optional<std::string_view> setting;
    std::optional<std::string> address;
  };
  for (const auto& c : std::vector<Case>{{"https://r.example/releases/", "https://r.example/releases/manifest.json"},
                                         {"  https://r.example/m.json  ", "https://r.example/m.json"},
                                         {"https://r.example", "https://r.example/manifest.json"},
                                         {"   ", std::nullopt},
                                         {std::nullopt, std::nullopt}})
    EXPECT_EQ(manifest_address(c.setting), c.address) << c.setting.value_or("(none)");
}

TEST(AutoUpdate, TheClusterIsIdleOnlyWhenNobodyWorks) {
  const std::int64_t now = 1'000'000;
  auto idle_for = [&](std::int64_t secs) { return NodeActivity{now - secs, 0}; };
  struct Case {
    std::string name;
    NodeActivity own;
    std::vector<PeerActivity> peers;
    std::optional<UpdateWaitReason> result;
  };
  std::vector<Case> cases = {
      {"alone, idle for 1800 s", idle_for(1800), {}, std::nullopt},
      {"alone, active 1799 s ago", idle_for(1799), {}, UpdateWaitReason::UserActive},
      {"activity in the future", idle_for(-50), {}, UpdateWaitReason::UserActive},
      {"never active", NodeActivity{std::nullopt, 0}, {}, UpdateWaitReason::UnknownPeer},
      {"a busy agent", NodeActivity{now - 9000, 1}, {}, UpdateWaitReason::AgentBusy},
      {"a peer's report 301 s old", idle_for(9000), {{idle_for(9000), 301s}}, UpdateWaitReason::UnknownPeer},
      {"a peer's report 300 s old", idle_for(9000), {{idle_for(9000), 300s}}, std::nullopt},
      {"a peer without a report", idle_for(9000), {{std::nullopt, 0s}}, UpdateWaitReason::UnknownPeer},
      {"a busy peer", idle_for(9000), {{NodeActivity{now - 9000, 2}, 10s}}, UpdateWaitReason::AgentBusy},
      {"a peer's user active", idle_for(9000), {{idle_for(60), 10s}}, UpdateWaitReason::UserActive},
      {"the oldest possible activity", NodeActivity{std::numeric_limits<std::int64_t>::min(), 0}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cluster_update_readiness(now, c.own, c.peers), c.result) << c.name;
}

}  // namespace
}  // namespace wendro::daemon::node_update

namespace wendro::daemon::node_update {
namespace {

// Which agents keep a node busy: at work and not waiting; in a cluster, only those running here.
TEST(AutoUpdate, BusyTurnsCountOnlyAgentsAtWorkHere) {
  struct Case {
    bool working, awaiting, limited;
    std::optional<std::string> runs_on;
  };
  const std::vector<Case> agents = {
      {true, false, false, "node-a"},       // busy here
      {true, true, false, "node-a"},        // waits for the user
      {true, false, true, "node-a"},        // waits for a usage limit
      {false, false, false, "node-a"},      // idle
      {true, false, false, "node-b"},       // at work on a peer
      {true, false, false, std::nullopt}};  // runtime node unknown
  std::vector<db::AgentInfoRow> rows;
  for (const auto& c : agents) {
    db::AgentInfoRow r;
    r.activity.is_working = c.working;
    r.activity.awaiting_input = c.awaiting;
    r.activity.limit_waiting = c.limited;
    r.runtime_node_id = c.runs_on;
    rows.push_back(r);
  }
  EXPECT_EQ(busy_agent_turns(rows, std::string("node-a")), 1u);
  EXPECT_EQ(busy_agent_turns(rows, std::string("node-b")), 1u);
  EXPECT_EQ(busy_agent_turns(rows, std::nullopt), 3u);  // standalone: every working agent
}

}  // namespace
}  // namespace wendro::daemon::node_update
