// An agent task run over a store whose writes lag: the run and its agent are on disk when the
// agent's turn begins, so that a crash during the turn leaves the restart a run to end and a
// turn it knows is the run's (and so does not continue it).

#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/requests/requests.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/daemon/scheduler/scheduler_fixture.hpp"

namespace wendro::daemon::scheduler {
namespace {

class AgentRunStore : public testing::SchedulerTest {
 protected:
  void TearDown() override {
    SchedulerTest::TearDown();
    pool.join();
  }
  db::testing::TempDir dir;
  db::DatabaseHandle store = *db::testing::open_fresh_store(dir.file("store.sqlite3"));
  boost::asio::thread_pool pool{2};
  std::shared_ptr<testing::FakeLauncher> launcher = std::make_shared<testing::FakeLauncher>();
};

TEST_F(AgentRunStore, TheRunIsStoredWithItsAgentBeforeTheTurnBegins) {
  auto agent = db::create_agent(*store, db::NewAgent{.title = "run", .workspace_dir = "/tmp"});
  ASSERT_TRUE(agent) << agent.error().to_string();
  launcher->next_agent = *Uuid::parse(agent->id);
  SchedulerDeps deps;
  deps.sessions = shells;
  deps.loop = ioc.get_executor();
  deps.clock = &clock;
  deps.db = store;
  deps.blocking = &pool;
  scheduler = Scheduler::create(std::move(deps));
  scheduler->install_agent_task_launcher(launcher);
  settle();
  client_message::CreateTask r;
  r.executor.v = AgentTaskSpec{.prompt = "go"};
  r.schedule.v = TaskSchedule::Interval{3600};
  auto created = await_across_threads(create_task(scheduler, r));
  ASSERT_TRUE(created) << created.error().to_string();
  std::optional<Result<std::optional<TaskRun>>> stored;
  launcher->during_deliver = [&](const Uuid& id) { stored = db::load_cut_agent_task_run(*store, id.to_string()); };
  // Both of the store's threads are busy for a while: the run's writes wait behind them.
  for (int i = 0; i < 2; ++i) boost::asio::post(pool, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  ASSERT_TRUE(await_across_threads(handle_trigger_task(scheduler, created->id)));
  ASSERT_TRUE(test_support::eventually([&] {
    settle();
    return stored.has_value();
  }, std::chrono::seconds(5), "the message to the agent"));
  ASSERT_TRUE(*stored) << stored->error().to_string();
  ASSERT_TRUE(**stored) << "no run of the agent was stored when its turn began";
  EXPECT_EQ((**stored)->agent_id, launcher->next_agent);
  EXPECT_EQ((**stored)->status, TaskRunStatus::Running);
}

}  // namespace
}  // namespace wendro::daemon::scheduler
