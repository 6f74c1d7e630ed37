// The scheduler on a test clock with fake sessions: runs start when due and once, end with the
// status their session's end gives, retry within their limits, time out, are cancelled, and a
// missing agent launcher never holds up the shell tasks due beside it.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "daemon/db/agents/agents.hpp"
#include "daemon/scheduler/schedule_times.hpp"
#include "daemon/scheduler/requests/requests.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/tasks.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/daemon/scheduler/scheduler_fixture.hpp"

namespace wendro::daemon::scheduler {
namespace {

namespace asio = boost::asio;
using testing::SchedulerTest;

client_message::CreateTask shell_request(std::string command, TaskSchedule schedule) {
  client_message::CreateTask r;
  r.name = "job";
  r.executor.v = TaskExecutor::Shell{std::move(command)};
  r.working_dir = "/tmp";
  r.schedule = std::move(schedule);
  return r;
}

std::vector<TaskRunStatus> statuses(const std::vector<TaskRun>& runs) {
  std::vector<TaskRunStatus> out;
  for (const auto& r : runs) out.push_back(r.status);
  return out;
}

TEST_F(SchedulerTest, OneShotRunsAtOnceAndCompletesWithItsOutput) {
  shells->auto_exit = 0;
  shells->auto_output = "hi\r\n";
  make();
  auto created = await(create_task(scheduler, shell_request("echo hi", TaskSchedule{TaskSchedule::OneShot{}})));
  ASSERT_TRUE(created) << created.error().to_string();
  ASSERT_EQ(shells->started.size(), 1u);
  const auto& spec = shells->started[0];
  EXPECT_EQ(spec.command, shell_command_for("echo hi"));
  EXPECT_EQ(spec.env.at("WENDRO_TASK_ID"), created->id.to_string());
  EXPECT_TRUE(spec.env.contains("WENDRO_TASK_RUN_ID"));
  EXPECT_FALSE(spec.env.contains("WENDRO_PROJECT_ID"));
  settle();
  auto runs = run_events();
  ASSERT_EQ(statuses(runs), (std::vector{TaskRunStatus::Running, TaskRunStatus::Completed}));
  EXPECT_EQ(runs[1].exit_code, 0);
  EXPECT_NE(runs[1].output.value_or("").find("hi"), std::string::npos);
  EXPECT_EQ(runs[1].attempt, 1u);
  EXPECT_EQ(scheduler->get_task(created->id)->status, TaskStatus::Completed);
  // The completion dropped the session; a second end for it changes nothing.
  EXPECT_EQ(shells->killed, std::vector{spec.session_id});
  shells->ends.send({spec.session_id, 137});
  settle();
  EXPECT_TRUE(run_events().empty());
  // The loop does not start the finished one-shot again.
  scheduler->start();
  advance(std::chrono::seconds(5));
  EXPECT_EQ(shells->started.size(), 1u);
}

TEST_F(SchedulerTest, IntervalRunsOncePerDueTimeAndExitCodesDecideTheStatus) {
  shells->auto_exit = 3;
  make();
  scheduler->start();
  auto created = await(create_task(scheduler, shell_request("false", TaskSchedule{TaskSchedule::Interval{3}})));
  ASSERT_TRUE(created);
  advance(std::chrono::seconds(10));
  // Due at 3, 6 and 9 s: three runs, each failed by its exit code, never two for one due time.
  auto runs = run_events();
  std::size_t ended = 0;
  for (const auto& r : runs)
    if (r.status != TaskRunStatus::Running) {
      ++ended;
      EXPECT_EQ(r.status, TaskRunStatus::Failed);
      EXPECT_EQ(r.exit_code, 3);
    }
  EXPECT_EQ(shells->started.size(), 3u);
  EXPECT_EQ(ended, 3u);
  // A recurring task waits for its next time; its final failures go out for the report poster.
  EXPECT_EQ(scheduler->get_task(created->id)->status, TaskStatus::Pending);
  EXPECT_EQ(finished().size(), 3u);
}

TEST_F(SchedulerTest, TimeoutStopsTheRunAndTheRetryComesAsAttemptTwo) {
  make();
  scheduler->start();
  auto request = shell_request("sleep 30", TaskSchedule{TaskSchedule::OneShot{}});
  request.timeout_seconds = 1;
  request.max_retries = 1;
  auto created = await(create_task(scheduler, request));
  ASSERT_TRUE(created);
  ASSERT_EQ(shells->started.size(), 1u);
  advance(std::chrono::milliseconds(1500));
  auto runs = run_events();
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[1].status, TaskRunStatus::TimedOut);
  EXPECT_EQ(runs[1].exit_code, 137);
  EXPECT_EQ(logs->count("task run exceeded timeout; killing session"), 1u);
  // Retried at once (no delay), as attempt 2; it times out too and that is final.
  ASSERT_EQ(shells->started.size(), 2u);
  advance(std::chrono::milliseconds(1500));
  runs = run_events();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().status, TaskRunStatus::TimedOut);
  EXPECT_EQ(runs.back().attempt, 2u);
  EXPECT_EQ(scheduler->get_task(created->id)->status, TaskStatus::Failed);
  EXPECT_EQ(finished().size(), 1u);
  advance(std::chrono::seconds(3));
  EXPECT_EQ(shells->started.size(), 2u);
}

TEST_F(SchedulerTest, CancelDuringARunEndsRunAndTaskCancelledWithoutRetry) {
  make();
  scheduler->start();
  auto request = shell_request("sleep 30", TaskSchedule{TaskSchedule::OneShot{}});
  request.max_retries = 3;
  request.notify_on_failure = true;
  auto created = await(create_task(scheduler, request));
  ASSERT_TRUE(created);
  (void)run_events();
  auto replies = await(handle_cancel_task(scheduler, created->id));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].get<server_message::TaskUpdated>()->task.status, TaskStatus::Cancelled);
  settle();
  auto runs = run_events();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, TaskRunStatus::Cancelled);
  EXPECT_EQ(runs[0].exit_code, 137);
  EXPECT_EQ(scheduler->get_task(created->id)->status, TaskStatus::Cancelled);
  EXPECT_TRUE(finished().empty());
  advance(std::chrono::seconds(3));
  EXPECT_EQ(shells->started.size(), 1u);
  // An unknown task: a warning and no reply.
  EXPECT_TRUE(await(handle_cancel_task(scheduler, Uuid::v4())).empty());
  EXPECT_EQ(logs->count("cancel requested for unknown task"), 1u);
}

// The cancel arrives while the run's session is still being made: the session that then exists
// is ended at once, instead of running its command to the end.
TEST_F(SchedulerTest, CancelWhileTheSessionIsBeingMadeEndsIt) {
  make();
  scheduler->start();
  std::optional<Uuid> task_id;
  shells->during_start = [&] {
    shells->during_start = nullptr;
    asio::co_spawn(ioc, handle_cancel_task(scheduler, *task_id), asio::detached);
  };
  auto request = shell_request("sleep 30", TaskSchedule{TaskSchedule::Interval{3600}});
  request.max_retries = 3;
  auto created = await(create_task(scheduler, request));
  ASSERT_TRUE(created);
  task_id = created->id;
  ASSERT_TRUE(await(handle_trigger_task(scheduler, created->id)));
  settle();
  ASSERT_EQ(shells->started.size(), 1u);
  EXPECT_FALSE(shells->holds(shells->started[0].session_id)) << "the session was ended";
  std::vector<TaskRun> finished_runs;
  for (const auto& r : run_events())
    if (r.status != TaskRunStatus::Running) finished_runs.push_back(r);
  ASSERT_EQ(finished_runs.size(), 1u);
  EXPECT_EQ(finished_runs[0].status, TaskRunStatus::Cancelled);
  EXPECT_EQ(scheduler->get_task(created->id)->status, TaskStatus::Cancelled);
  advance(std::chrono::seconds(3));
  EXPECT_EQ(shells->started.size(), 1u) << "no retry";
}

TEST_F(SchedulerTest, RetriesFollowTheLimitAndTheDelay) {
  shells->auto_exit = 1;
  make();
  scheduler->start();
  auto request = shell_request("false", TaskSchedule{TaskSchedule::OneShot{}});
  request.max_retries = 2;
  request.retry_delay_seconds = 5;
  auto created = await(create_task(scheduler, request));
  ASSERT_TRUE(created);
  settle();
  EXPECT_EQ(shells->started.size(), 1u);
  advance(std::chrono::seconds(4));
  EXPECT_EQ(shells->started.size(), 1u);  // the retry waits for its delay
  advance(std::chrono::seconds(12));
  EXPECT_EQ(shells->started.size(), 3u);  // attempts 1, 2 and 3; the third failure is final
  std::vector<std::uint32_t> attempts;
  for (const auto& r : run_events())
    if (r.status == TaskRunStatus::Failed) attempts.push_back(r.attempt);
  EXPECT_EQ(attempts, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(scheduler->get_task(created->id)->status, TaskStatus::Failed);
  advance(std::chrono::seconds(10));
  EXPECT_EQ(shells->started.size(), 3u);
}

TEST_F(SchedulerTest, NotificationBodies) {
  EXPECT_EQ(notification_body(std::string("backup"), true, 2), "backup failed (exit 2)");
  EXPECT_EQ(notification_body(std::nullopt, false, std::nullopt), "Task succeeded");
  EXPECT_EQ(notification_body(std::nullopt, true, std::nullopt), "Task failed");
}

TEST_F(SchedulerTest, BadCronWarnsOnceAndNeverFires) {
  make();
  auto broken = shell_task("true", TaskSchedule{TaskSchedule::Cron{"0 2 * * *"}});
  auto other = shell_task("true", TaskSchedule{TaskSchedule::Cron{"bad"}});
  scheduler->insert_task(broken);
  scheduler->insert_task(other);
  scheduler->start();
  advance(std::chrono::seconds(65), std::chrono::seconds(1));
  EXPECT_EQ(logs->count("cron task never fires: its expression does not parse"), 2u);
  EXPECT_TRUE(shells->started.empty());
  // Fixed, then broken again: warned again.
  scheduler->update_task(broken.id, [](Task& t) { t.schedule.v = TaskSchedule::Cron{"0 0 2 * * *"}; });
  scheduler->wake();
  settle();
  scheduler->update_task(broken.id, [](Task& t) { t.schedule.v = TaskSchedule::Cron{"0 2 * * *"}; });
  scheduler->wake();
  settle();
  EXPECT_EQ(logs->count("cron task never fires: its expression does not parse"), 3u);
}

TEST_F(SchedulerTest, CronTaskStartsInTheTickOfItsDueSecond) {
  shells->auto_exit = 0;
  make();
  scheduler->start();
  auto created = await(create_task(scheduler, shell_request("true", TaskSchedule{TaskSchedule::Cron{"*/2 * * * * *"}})));
  ASSERT_TRUE(created);
  advance(std::chrono::seconds(10), std::chrono::milliseconds(10));
  std::vector<Timestamp> starts;
  for (const auto& r : run_events())
    if (r.status == TaskRunStatus::Running) starts.push_back(r.started_at);
  ASSERT_EQ(starts.size(), 5u);
  for (const auto& s : starts) {
    EXPECT_EQ(s.seconds() % 2, 0) << s.to_rfc3339();
    EXPECT_LT(s.nanos(), 50'000'000u) << s.to_rfc3339();
  }
}

TEST_F(SchedulerTest, MissingLauncherNeverDelaysOtherDueTasks) {
  shells->auto_exit = 0;
  make();
  Task agent_task = shell_task("", TaskSchedule{TaskSchedule::OneShot{}});
  agent_task.executor.v = AgentTaskSpec{.prompt = "summarise"};
  Task shell = shell_task("true", TaskSchedule{TaskSchedule::OneShot{}});
  scheduler->insert_task(agent_task);
  scheduler->insert_task(shell);
  scheduler->start();
  settle();
  // The shell task started in the first tick, although the agent run waits for a launcher.
  ASSERT_EQ(shells->started.size(), 1u);
  EXPECT_EQ(scheduler->get_task(shell.id)->status, TaskStatus::Completed);
  EXPECT_EQ(scheduler->get_task(agent_task.id)->status, TaskStatus::Running);
  // The launcher arrives within the wait: the turn starts with the task's prompt.
  auto launcher = std::make_shared<testing::FakeLauncher>();
  advance(std::chrono::seconds(2));
  scheduler->install_agent_task_launcher(launcher);
  settle();
  ASSERT_EQ(launcher->messages.size(), 1u);
  EXPECT_EQ(launcher->messages[0].second, "summarise");
  // The agent side reports the turn's end.
  await(finish_agent_task_run(scheduler, launcher->next_agent, std::string(70'000, 'x'), false));
  auto runs = run_events();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().status, TaskRunStatus::Completed);
  EXPECT_EQ(runs.back().agent_id, launcher->next_agent);
  EXPECT_EQ(runs.back().output->size(), kTaskOutputLimit);
  EXPECT_EQ(scheduler->get_task(agent_task.id)->status, TaskStatus::Completed);
}

TEST_F(SchedulerTest, AgentRunWithoutALauncherFailsAfterTheWait) {
  make();
  Task agent_task = shell_task("", TaskSchedule{TaskSchedule::OneShot{}});
  agent_task.executor.v = AgentTaskSpec{.prompt = "summarise"};
  scheduler->insert_task(agent_task);
  scheduler->start();
  advance(std::chrono::seconds(121), std::chrono::seconds(1));
  auto runs = run_events();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().status, TaskRunStatus::Failed);
  EXPECT_EQ(runs.back().output, "failed to start task: " + std::string(kNoLauncher));
  EXPECT_EQ(scheduler->get_task(agent_task.id)->status, TaskStatus::Failed);
  // The create request refuses agent tasks while there is no launcher.
  client_message::CreateTask r;
  r.executor.v = AgentTaskSpec{.prompt = "x"};
  r.schedule.v = TaskSchedule::OneShot{};
  auto replies = await(handle_create_task(scheduler, r));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].get<server_message::Error>()->message, kNoLauncher);
}

TEST_F(SchedulerTest, AgentTaskContinuesTheAgentOfItsNewestRunAndTimesOut) {
  make();
  auto launcher = std::make_shared<testing::FakeLauncher>();
  scheduler->install_agent_task_launcher(launcher);
  scheduler->install_agent_task_launcher(std::make_shared<testing::FakeLauncher>());
  EXPECT_EQ(logs->count("agent task launcher installed twice; keeping the first"), 1u);
  EXPECT_EQ(*scheduler->agent_task_launcher(), launcher);
  scheduler->start();
  client_message::CreateTask r;
  r.executor.v = AgentTaskSpec{.prompt = "go"};
  r.schedule.v = TaskSchedule::OneShot{};
  r.timeout_seconds = 600;
  auto created = await(create_task(scheduler, r));
  ASSERT_TRUE(created);
  ASSERT_EQ(launcher->turns.size(), 1u);
  advance(std::chrono::seconds(601), std::chrono::seconds(1));
  EXPECT_EQ(launcher->stopped, std::vector{launcher->next_agent});
  auto runs = run_events();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().status, TaskRunStatus::TimedOut);
  EXPECT_EQ(runs.back().output, "The turn did not finish within 600 s and was stopped.");
  // A late end of the stopped turn finds no run and changes nothing.
  await(finish_agent_task_run(scheduler, launcher->next_agent, std::string("late"), false));
  EXPECT_TRUE(run_events().empty());
}

// A scheduler over a store, with its agent launcher.
class SchedulerStoreTest : public SchedulerTest {
 protected:
  void TearDown() override {
    SchedulerTest::TearDown();
    pool.join();
  }
  void make_stored() {
    SchedulerDeps deps;
    deps.sessions = shells;
    deps.loop = ioc.get_executor();
    deps.clock = &clock;
    deps.db = store;
    deps.blocking = &pool;
    scheduler = Scheduler::create(std::move(deps));
    runs_rx = std::make_unique<Broadcast<TaskRun>::Receiver>(scheduler->run_events.subscribe());
    scheduler->install_agent_task_launcher(launcher);
    settle();
  }
  db::testing::TempDir dir;
  db::DatabaseHandle store = *db::testing::open_fresh_store(dir.file("store.sqlite3"));
  boost::asio::thread_pool pool{2};
  std::shared_ptr<testing::FakeLauncher> launcher = std::make_shared<testing::FakeLauncher>();
};

// A cancelled agent run keeps what the agent wrote of its turn, as a cancelled shell run keeps
// what it printed.
TEST_F(SchedulerStoreTest, ACancelledAgentRunKeepsWhatTheAgentWrote) {
  auto agent = db::create_agent(*store, db::NewAgent{.title = "run", .workspace_dir = "/tmp"});
  ASSERT_TRUE(agent) << agent.error().to_string();
  launcher->next_agent = *Uuid::parse(agent->id);
  make_stored();
  client_message::CreateTask r;
  r.executor.v = AgentTaskSpec{.prompt = "go"};
  r.schedule.v = TaskSchedule::Interval{3600};
  auto created = await_across_threads(create_task(scheduler, r));
  ASSERT_TRUE(created) << created.error().to_string();
  ASSERT_TRUE(await_across_threads(handle_trigger_task(scheduler, created->id)));
  ASSERT_EQ(launcher->turns.size(), 1u);
  for (std::string line : {R"({"at":1,"files":[],"linked_notes":[],"text":"go","type":"wendro_user"})",
                           R"({"message":{"content":[{"text":"half done","type":"text"}],"role":"assistant"},"type":"assistant"})"})
    ASSERT_TRUE(db::append_agent_transcript_line(*store, agent->id, line));
  (void)run_events();
  auto replies = await_across_threads(handle_cancel_task(scheduler, created->id));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(launcher->stopped, std::vector{launcher->next_agent});
  auto runs = run_events();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().status, TaskRunStatus::Cancelled);
  EXPECT_EQ(runs.back().output, "half done");
}

TEST_F(SchedulerTest, StartsAreFencedAndARunInFlightIsNotStartedTwice) {
  make();
  Task t = shell_task("sleep 30", TaskSchedule{TaskSchedule::Interval{1}});
  t.next_run_at = scheduler->now();
  scheduler->insert_task(t);
  // A start under way holds the fence: a second start is a skip.
  auto guard = begin_task_start(scheduler, t.id);
  ASSERT_TRUE(guard && *guard);
  EXPECT_TRUE(await(start_task_run(scheduler, t.id)));
  EXPECT_TRUE(shells->started.empty());
  EXPECT_EQ(logs->count("skipping run: task is starting or fenced for migration"), 1u);
  guard->reset();
  // A move's fence is dropped only by its own operation.
  const Uuid op = Uuid::v4();
  {
    std::lock_guard lock(scheduler->fences_mutex);
    scheduler->start_fences[t.id] = MigrationFence{op};
  }
  clear_move_fence(*scheduler, t.id, Uuid::v4());
  EXPECT_TRUE(scheduler->start_fences.contains(t.id));
  clear_move_fence(*scheduler, t.id, op);
  EXPECT_FALSE(scheduler->start_fences.contains(t.id));
  // The first start runs; while its session lives, triggers skip.
  EXPECT_TRUE(await(handle_trigger_task(scheduler, t.id)));
  EXPECT_TRUE(await(handle_trigger_task(scheduler, t.id)));
  EXPECT_EQ(shells->started.size(), 1u);
  EXPECT_EQ(logs->count("skipping run: a run is already in flight for this task"), 1u);
}

TEST_F(SchedulerTest, ARunWhoseSessionEndWasLostIsFinishedByTheNextTick) {
  make();
  scheduler->start();
  auto created = await(create_task(scheduler, shell_request("sleep 30", TaskSchedule{TaskSchedule::Interval{1}})));
  ASSERT_TRUE(created);
  advance(std::chrono::milliseconds(1100));
  ASSERT_EQ(shells->started.size(), 1u);
  // The session went away without the listener hearing of it: the next tick (at most 30 s
  // away) finishes the run.
  shells->held.clear();
  advance(std::chrono::seconds(31), std::chrono::seconds(1));
  bool lost = false;
  for (const auto& r : run_events())
    lost = lost || (r.status == TaskRunStatus::Failed && r.output == std::string(kLostRunOutput));
  EXPECT_TRUE(lost);
  // The task runs again afterwards.
  EXPECT_GE(shells->started.size(), 2u);
}

TEST_F(SchedulerTest, FailedSessionStartIsRecordedAndReturned) {
  shells->start_error = "no such folder";
  make();
  auto created = await(create_task(scheduler, shell_request("true", TaskSchedule{TaskSchedule::OneShot{}})));
  ASSERT_TRUE(created);  // the request still succeeds
  EXPECT_EQ(created->status, TaskStatus::Failed);
  auto runs = run_events();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].output, "failed to start task: no such folder");
  EXPECT_EQ(finished().size(), 1u);
  EXPECT_EQ(logs->count("failed to start task immediately"), 1u);
}

TEST_F(SchedulerTest, RequestChecksAndReads) {
  make();
  struct Case {
    const char* what;
    client_message::CreateTask request;
    std::string error;
  };
  auto base = shell_request("true", TaskSchedule{TaskSchedule::Interval{60}});
  std::vector<Case> cases;
  {
    auto r = base;
    r.schedule.v = TaskSchedule::Interval{0};
    cases.push_back({"zero interval", r, "interval seconds must be greater than 0"});
  }
  {
    auto r = base;
    r.run_as_user = "-root";
    cases.push_back({"dash account", r, "run-as user '-root' cannot start with '-'"});
  }
  {
    // As an agent's task on a daemon whose agents run as root: every run would be refused.
    auto r = base;
    r.run_as_user = "root";
    cases.push_back({"the root account", r,
                     "create_task is refused: the task would run as the account root, which is root, and task runs are "
                     "never started as root"});
  }
  {
    auto r = base;
    r.failover_nodes = {Uuid::v4()};
    cases.push_back({"failover on a standalone node", r, "task failover needs a cluster: this node is not in one"});
  }
  for (const auto& c : cases) {
    auto replies = await(handle_create_task(scheduler, c.request));
    ASSERT_EQ(replies.size(), 1u) << c.what;
    const auto* error = replies[0].get<server_message::Error>();
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->message, c.error) << c.what;
  }
  EXPECT_TRUE(scheduler->list_tasks().empty());
  // A blank account is none; the node default is what it resolves to.
  auto r = base;
  r.run_as_user = "   ";
  auto created = await(create_task(scheduler, r));
  ASSERT_TRUE(created);
  EXPECT_FALSE(created->run_as_user);
  EXPECT_EQ(created->resolved_run_as->source, RunAsSource::Daemon);
  EXPECT_EQ(created->next_run_at, add_seconds(created->created_at, 60));
  // Update: a pause until later holds the task; resuming plans it again.
  client_message::UpdateTask pause;
  pause.task_id = created->id;
  pause.pause = TaskPauseChange{TaskPauseChange::Pause{add_seconds(scheduler->now(), 3600)}};
  auto paused = await(handle_update_task(scheduler, pause));
  ASSERT_TRUE(paused) << paused.error().to_string();
  EXPECT_TRUE(scheduler->get_task(created->id)->pause);
  // Delete: gone from the table and announced.
  auto removals = scheduler->task_removals.subscribe();
  auto deleted = await(handle_delete_task(scheduler, created->id));
  ASSERT_TRUE(deleted);
  EXPECT_EQ((*deleted)[0].get<server_message::TaskDeleted>()->task_id, created->id);
  EXPECT_EQ(removals.try_recv().message, created->id);
  EXPECT_FALSE(scheduler->get_task(created->id));
  // A session credential's task runs as the session's account, whatever it asked for.
  ConnectionIdentity session{SessionCredentialIdentity{.os_user = "alice"}};
  EXPECT_EQ(run_as_for_identity(&session, std::string("root")), "alice");
  ConnectionIdentity root_session{SessionCredentialIdentity{.os_user = "root", .superuser = true}};
  EXPECT_EQ(run_as_for_identity(&root_session, std::string("bob")), std::nullopt) << "root is never a run-as account";
  ConnectionIdentity admin{AdminIdentity{}};
  EXPECT_EQ(run_as_for_identity(&admin, std::string("bob")), "bob");
}

TEST_F(SchedulerTest, WakeSignalsCollapseIntoOne) {
  make();
  scheduler->wake();
  scheduler->wake();
  scheduler->wake();
  EXPECT_TRUE(await(sleep_until_wake(*scheduler, std::chrono::seconds(30))));
  // The stored permit is used up: the next sleep runs its time.
  auto future = asio::co_spawn(ioc, sleep_until_wake(*scheduler, std::chrono::seconds(5)), asio::use_future);
  settle();
  EXPECT_NE(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  advance(std::chrono::seconds(6), std::chrono::seconds(1));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(future.get());
}

}  // namespace
}  // namespace wendro::daemon::scheduler
