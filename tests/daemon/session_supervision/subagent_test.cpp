/*
 * Feeds hand-built events to apply_subagent_event and checks the subagent list, the map of started
 * agents and the returned flag, which is true in these cases when an entry of the list changed.
 * The list and the map live together in one small holder, so each event acts on what the earlier
 * ones left behind. The last test runs end_active_subagents against a real manager instead, where
 * the map is kept in the side tables under the session's id.
 */
#include <gtest/gtest.h>

#include "daemon/session/side_tables.hpp"
#include "daemon/session_supervision/subagent_tracker.hpp"
#include "tests/daemon/session_control/fixture.hpp"

namespace wendro::daemon::session_supervision {
namespace {

using E = SessionSubagentEvent;
using S = AgentSubagentStatus;

E spawned(std::string id, std::optional<std::string> type = std::nullopt, bool background = false,
          std::optional<std::string> name = std::nullopt, std::optional<std::string> description = std::nullopt) {
  return E{E::Spawned{.tool_use_id = std::move(id), .name = std::move(name), .description = std::move(description),
                      .agent_type = std::move(type), .background = background}};
}

std::vector<S> statuses(const std::vector<AgentSubagent>& list) {
  std::vector<S> out;
  for (const auto& a : list) out.push_back(a.status);
  return out;
}

struct Tracker {
  std::vector<AgentSubagent> list;
  // Maps an agent id to the tool_use_id of its entry. Started fills it, and Stopped needs it
  // because that event carries only the agent id.
  std::map<std::string, std::string> started;
  bool apply(const E& e) { return apply_subagent_event(list, started, e); }
};

TEST(SubagentTracker, EventsMoveEntriesThroughTheirStates) {
  Tracker t;
  EXPECT_TRUE(t.apply(spawned("fg")));
  EXPECT_FALSE(t.apply(spawned("fg")));  // the same call once
  EXPECT_TRUE(t.apply(spawned("bg", std::nullopt, true)));
  // The name is stored trimmed, which lets the later TeammateIdle for "helper" find it. It also
  // marks the entry as a teammate: background is false, yet Returned does not complete it.
  EXPECT_TRUE(t.apply(spawned("mate", std::nullopt, false, " helper ")));
  EXPECT_TRUE(t.apply(E{E::Returned{.tool_use_id = "fg"}}));
  EXPECT_FALSE(t.apply(E{E::Returned{.tool_use_id = "bg"}}));    // launched, still running
  EXPECT_FALSE(t.apply(E{E::Returned{.tool_use_id = "mate"}}));  // a teammate lives on
  EXPECT_EQ(statuses(t.list), (std::vector<S>{S::Completed, S::Running, S::Running}));
  EXPECT_EQ(t.list[2].name, "helper");

  EXPECT_TRUE(t.apply(E{E::TeammateIdle{.name = "helper"}}));
  EXPECT_TRUE(t.apply(E{E::Messaged{.to = "*"}}));
  EXPECT_EQ(t.list[2].status, S::Running);
  EXPECT_FALSE(t.apply(E{E::Stopped{.agent_id = "never-started"}}));
  // A plain return left this background entry running; a failed one finishes it.
  EXPECT_TRUE(t.apply(E{E::Returned{.tool_use_id = "bg", .failed = true}}));
  EXPECT_TRUE(t.apply(E{E::Ended{}}));
  EXPECT_EQ(statuses(t.list), (std::vector<S>{S::Completed, S::Failed, S::Stopped}));
}

TEST(SubagentTracker, StartedAgentsAreMatchedByTypeThenByOrder) {
  Tracker t;
  t.apply(spawned("explore", "Explore"));
  t.apply(spawned("general"));
  t.apply(spawned("plan", "Plan"));
  // An agent without a type takes the untyped entry, although "explore" is older. The unknown type
  // of a3 matches nothing, so it gets the one entry still unclaimed.
  EXPECT_FALSE(t.apply(E{E::Started{.agent_id = "a1"}}));
  EXPECT_FALSE(t.apply(E{E::Started{.agent_id = "a2", .agent_type = "Plan"}}));
  EXPECT_FALSE(t.apply(E{E::Started{.agent_id = "a3", .agent_type = "Unknown"}}));
  EXPECT_EQ(t.started, (std::map<std::string, std::string>{{"a1", "general"}, {"a2", "plan"}, {"a3", "explore"}}));
  EXPECT_TRUE(t.apply(E{E::Stopped{.agent_id = "a2"}}));
  EXPECT_EQ(t.list[2].status, S::Completed);
}

TEST(SubagentTracker, DescriptionsKeepTheirFirstLineAndTwoHundredCharacters) {
  Tracker t;
  t.apply(spawned("long", std::nullopt, false, std::nullopt, std::string(250, 'd')));
  t.apply(spawned("lines", std::nullopt, false, std::nullopt, "first line\r\nsecond"));
  t.apply(spawned("blank", std::nullopt, false, std::nullopt, "   "));
  // 197 characters and the three dots make the limit of 200.
  EXPECT_EQ(t.list[0].description, std::string(197, 'd') + "...");
  EXPECT_EQ(t.list[1].description, "first line");
  EXPECT_EQ(t.list[2].description, std::nullopt);
}

TEST(SubagentTracker, OnlyTheTenNewestFinishedEntriesAreKept) {
  Tracker t;
  for (int i = 0; i < 15; ++i) {
    const std::string id = "t" + std::to_string(i);
    t.apply(spawned(id));
    // t4, t9 and t14 stay running and do not count towards the ten, so only t0 and t1 are dropped.
    if (i % 5 != 4) t.apply(E{E::Returned{.tool_use_id = id}});  // 12 finished, 3 running
  }
  std::vector<std::string> ids;
  for (const auto& a : t.list) ids.push_back(a.tool_use_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10", "t11", "t12", "t13", "t14"}));
}

TEST(SubagentTracker, EndingActiveSubagentsForgetsTheStartedMap) {
  session_control::testing::ManagerFixture f;
  const Uuid id = Uuid::v4();
  f.manager->side_tables().subagent_texts.set(id, {{"a1", "t1"}});
  std::vector<AgentSubagent> list{{.tool_use_id = "t1", .status = S::Idle}, {.tool_use_id = "t2", .status = S::Completed}};
  EXPECT_TRUE(end_active_subagents(*f.manager, id, list));
  EXPECT_EQ(statuses(list), (std::vector<S>{S::Stopped, S::Completed}));
  EXPECT_FALSE(f.manager->side_tables().subagent_texts.get(id));
  // Nothing is active any more, so the second call reports no change.
  EXPECT_FALSE(end_active_subagents(*f.manager, id, list));
}

}  // namespace
}  // namespace wendro::daemon::session_supervision
