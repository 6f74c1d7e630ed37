// The agent activity state: the rebuild from stored lines and the line-by-line update, which
// must agree, and the cases where the cached state is dropped.

#include <fmt/format.h>

#include "daemon/db/agents/transcript/activity.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/transcript/lines.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

struct AgentActivityTest : testing::StoreTest {
  Uuid agent;
  int next_entry = 0;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    install_agent_activity(*db);
    NewAgent n;
    n.title = "helper";
    n.workspace_dir = "/w";
    auto created = create_agent(*db, n);
    ASSERT_TRUE(created);
    agent = Uuid::parse(created->id).value();
  }
  // Stores a line recorded at second `at`.
  void add(std::int64_t at, std::string line) {
    AgentTranscriptEntry e{Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", ++next_entry)).value(),
                           Timestamp(1700000000 + at, 0), std::move(line)};
    ASSERT_TRUE(insert_agent_transcript_entry(*db, agent.to_string(), e));
  }
  AgentActivity load(AgentProvider provider = AgentProvider::Claude) {
    auto guard = lock_db(db->writer());
    EXPECT_TRUE(guard);
    auto a = hydrate_agent_activity(guard->conn(), *db, agent, provider);
    EXPECT_TRUE(a) << (a ? "" : a.error().to_string());
    return a ? *a : AgentActivity{};
  }
  bool cached() {
    auto& cache = db->transcript_cache();
    std::lock_guard lock(cache.mutex);
    return cache.by_agent.contains(agent.to_string());
  }
  // Drops the cached state, so the next load rebuilds it from the table.
  AgentActivity rebuilt() {
    {
      auto& cache = db->transcript_cache();
      std::lock_guard lock(cache.mutex);
      cache.by_agent.clear();
    }
    return load();
  }
};

constexpr const char* kUser = R"({"type":"wendro_user"})";
constexpr const char* kAssistant = R"({"type":"assistant"})";
constexpr const char* kResult = R"({"type":"result"})";

std::string request(std::string_view id) {
  return fmt::format(R"({{"type":"control_request","request_id":"{}","request":{{"subtype":"can_use_tool"}}}})", id);
}
std::string response(std::string_view id) {
  return fmt::format(R"({{"type":"control_response","response":{{"request_id":"{}"}}}})", id);
}

TEST_F(AgentActivityTest, EmptyTranscript) { EXPECT_EQ(load(), AgentActivity{}); }

TEST_F(AgentActivityTest, TurnsFollowedAndRebuiltAlike) {
  load();  // cache a state, so the lines below are followed one by one
  add(1, kUser);
  add(2, kAssistant);
  EXPECT_TRUE(load().is_working);
  EXPECT_EQ(rebuilt(), load());

  auto loaded = load_agent(*db, agent.to_string());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_TRUE((*loaded)->activity.is_working);
  EXPECT_TRUE(load_all_agents(*db)->front().activity.is_working);

  add(3, kResult);
  AgentActivity done = load();
  EXPECT_FALSE(done.is_working);
  EXPECT_EQ(done.last_answer_at, Timestamp(1700000003, 0));
  EXPECT_EQ(rebuilt(), done);

  add(4, kAssistant);  // main-agent output after the answer: it went on by itself
  EXPECT_TRUE(cached());
  AgentActivity resumed = load();
  EXPECT_TRUE(resumed.is_working);
  EXPECT_EQ(rebuilt(), resumed);
}

TEST_F(AgentActivityTest, PermissionRequests) {
  add(1, kUser);
  add(2, request("r1"));
  EXPECT_TRUE(load().awaiting_input);  // rebuilt: the request is kept without its id
  add(3, response("r1"));
  EXPECT_FALSE(cached());  // the answer may or may not be for that request
  EXPECT_FALSE(load().awaiting_input);

  add(4, request("r2"));
  EXPECT_TRUE(cached());
  EXPECT_TRUE(load().awaiting_input);
  add(5, response("r2"));
  EXPECT_TRUE(cached());
  EXPECT_FALSE(load().awaiting_input);
}

TEST_F(AgentActivityTest, OutOfOrderLinesAndProviderChangeRebuild) {
  add(5, kUser);
  load();
  add(5, kResult);  // same time as the newest covered line
  EXPECT_FALSE(cached());
  load();
  add(2, kAssistant);  // older than the newest covered line
  EXPECT_FALSE(cached());
  EXPECT_FALSE(load().is_working);

  add(6, kUser);
  add(7, R"({"type":"turn.completed"})");
  EXPECT_TRUE(load(AgentProvider::Claude).is_working);  // not a turn end for claude
  EXPECT_FALSE(load(AgentProvider::Codex).is_working);
}

TEST_F(AgentActivityTest, LimitWaitAndBackgroundTasks) {
  load();
  add(1, kUser);
  add(2, R"({"type":"system","subtype":"api_retry","error_status":429})");
  EXPECT_TRUE(load().limit_waiting);
  EXPECT_EQ(rebuilt().limit_waiting, true);
  add(3, R"({"type":"system","subtype":"background_tasks_changed","tasks":[{"task_id":"t","kind":"shell"}]})");
  add(4, R"({"type":"control_request","request_id":"s","request":{"subtype":"can_use_tool","agent_id":"a"}})");
  AgentActivity busy = load();
  EXPECT_EQ(busy.background_tasks.size(), 1u);
  EXPECT_TRUE(busy.awaiting_input);
  EXPECT_EQ(rebuilt(), busy);
  add(5, std::string(kBackgroundTasksEndedLine));
  AgentActivity closed = load();
  EXPECT_TRUE(closed.background_tasks.empty());
  EXPECT_FALSE(closed.awaiting_input);
  EXPECT_EQ(rebuilt(), closed);
}

}  // namespace
}  // namespace wendro::db
