// Reports of task runs that failed for good: the title and body a run gives, the report posted
// for it (and handed to its agent), and the listener over the scheduler's failure channel with
// its lag, failed posts and close, against a real store.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/reports/task_failure_reports.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::reports {
namespace {

namespace asio = boost::asio;

// Checks the path of a failed run in three stages: the title and body made from a run, the report
// stored for it, and the listener that posts one for the failures sent on a channel. `report` and
// `stored` run their coroutines on a fresh event loop and block until they end, so a test sees
// finished rows. Tasks are handed over without being saved, so title, project and account come
// from the objects passed in.
TaskRun run_of(TaskRunStatus status) {
  // A fixed start at second 1000 makes the run times in the bodies exact.
  return TaskRun{.id = Uuid::v4(), .task_id = Uuid::v4(), .attempt = 1, .status = status, .started_at = Timestamp(1000, 0)};
}

TEST(TaskFailureReports, TitleAndBody) {
  Task named;
  named.name = "backup";
  const Task unnamed;
  EXPECT_EQ(task_failure_title(named, run_of(TaskRunStatus::Failed)), "backup failed");
  EXPECT_EQ(task_failure_title(named, run_of(TaskRunStatus::TimedOut)), "backup timed out");
  // Only a time-out has its own wording; an interrupted run reads as failed, and a task without a
  // name becomes "Task".
  EXPECT_EQ(task_failure_title(unnamed, run_of(TaskRunStatus::Interrupted)), "Task failed");
  EXPECT_EQ(task_failure_title(unnamed, run_of(TaskRunStatus::TimedOut)), "Task timed out");

  // Starts from a failed run with no exit code, agent or output, so each case sets only what it is
  // about.
  auto with = [](auto change) {
    TaskRun r = run_of(TaskRunStatus::Failed);
    change(r);
    return r;
  };
  // A 4096-byte tail whose cut falls inside a two-byte letter starts after that letter.
  const std::string long_output = "head" + std::string(5000, 'x') + "é" + std::string(4095, 'y');
  // The run time drops fractions and does not go below zero: 1000 to 1003.9 gives 3s, and a finish
  // at 999 gives 0s. For the long output, once the newline is trimmed, the last 4096 bytes begin
  // with the second byte of "é" followed by 4095 letters y, so the cut moves on by one byte.
  struct Case {
    const char* what;
    TaskRun run;
    // Output sits in a fence of three backticks, so a run of three inside it is replaced: four
    // become three quotes and one backtick, while a pair is too short to close the fence and
    // stays. Trailing white space goes, leading spaces stay.
    std::string body;
  } cases[] = {
      {"exit code", with([](TaskRun& r) { r.exit_code = 2; }), "Exit code **2**.\n"},
      {"exit code wins over time-out", with([](TaskRun& r) { r.status = TaskRunStatus::TimedOut, r.exit_code = 137; }),
       "Exit code **137**.\n"},
      {"timed out", with([](TaskRun& r) { r.status = TaskRunStatus::TimedOut; }), "Killed after exceeding its timeout.\n"},
      {"agent turn", with([](TaskRun& r) { r.agent_id = Uuid::v4(); }), "The agent's turn failed.\n"},
      {"no start", with([](TaskRun&) {}), "The run did not start.\n"},
      {"attempt and run time truncated", with([](TaskRun& r) { r.exit_code = 1, r.attempt = 3, r.finished_at = Timestamp(1003, 900'000'000); }),
       "Exit code **1**, attempt 3, ran 3s.\n"},
      {"a clock that went back", with([](TaskRun& r) { r.finished_at = Timestamp(999, 0); }), "The run did not start, ran 0s.\n"},
      {"output trimmed and fenced", with([](TaskRun& r) { r.exit_code = 2, r.output = "  one\ntwo\n\n \t"; }),
       "Exit code **2**.\n\n```text\n  one\ntwo\n```\n"},
      {"white space only", with([](TaskRun& r) { r.output = " \n\t "; }), "The run did not start.\n"},
      {"fences defused", with([](TaskRun& r) { r.output = "a ```` b ``"; }), "The run did not start.\n\n```text\na '''` b ``\n```\n"},
      {"the last 4096 bytes", with([&](TaskRun& r) { r.output = long_output + "\n"; }),
       "The run did not start.\n\n```text\n" + std::string(4095, 'y') + "\n```\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(task_failure_body(c.run), c.body) << c.what;
}

class TaskFailureStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(db);
    store_ = new_report_store(*db, dir_.file("reports"), pool_);
    store_->set_local_node_id(node_);
  }
  // Waits for pool work to end before the members it may use are destroyed.
  void TearDown() override { pool_.join(); }
  Result<Report> report(const Task& task, const TaskRun& run) {
    asio::io_context io;
    std::optional<Result<Report>> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await report_task_failure(store_, task, run); }, asio::detached);
    io.run();
    return std::move(*out);
  }
  std::vector<Report> stored() {
    asio::io_context io;
    std::vector<Report> out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          const ReportFilter every_report;
          // The limit of 200 is above the number of reports a test here stores, at most 63.
          auto listed = co_await store_->query_reports(every_report, std::nullopt, 200);
          // A failed query leaves the list empty, which then shows up as a wrong count or missing
          // titles.
          if (listed) out = std::move(listed->reports);
        },
        asio::detached);
    io.run();
    std::reverse(out.begin(), out.end());  // oldest first
    return out;
  }
  static std::size_t drain(Broadcast<ReportChange>::Receiver& rx) {
    std::size_t n = 0;
    while (rx.try_recv().kind == Broadcast<ReportChange>::Received::Kind::message) ++n;
    return n;
  }
  Task task(std::string name) {
    Task t;
    t.id = Uuid::v4();
    t.name = std::move(name);
    t.project_id = Uuid::v4();
    return t;
  }

  db::testing::TempDir dir_;
  asio::thread_pool pool_{2};
  std::shared_ptr<ReportStore> store_;
  const Uuid node_ = Uuid::v4();
};

TEST_F(TaskFailureStore, TheReportOfARunAndItsAgent) {
  auto changes = store_->changes().subscribe();
  const Task t = task("nightly");
  TaskRun shell = run_of(TaskRunStatus::TimedOut);
  shell.session_id = Uuid::v4();
  auto posted = report(t, shell);
  ASSERT_TRUE(posted) << posted.error().to_string();
  EXPECT_EQ(posted->title, "nightly timed out");
  EXPECT_EQ(posted->body, "Killed after exceeding its timeout.\n");
  EXPECT_EQ(posted->level, ReportLevel::Error);
  EXPECT_EQ(posted->source, ReportSource::System);
  EXPECT_TRUE(posted->tags.empty());
  EXPECT_EQ(posted->task_id, t.id);
  EXPECT_EQ(posted->run_id, shell.id);
  EXPECT_EQ(posted->session_id, shell.session_id);
  EXPECT_EQ(posted->project_id, t.project_id);
  EXPECT_EQ(posted->node_id, node_);
  EXPECT_FALSE(posted->agent_id);
  EXPECT_EQ(drain(changes), 1u) << "a shell run's report changes once";

  TaskRun agent_run = run_of(TaskRunStatus::Failed);
  agent_run.agent_id = Uuid::v4();
  // The title would be 300 letters plus " failed", 307 in all, so the cut to 200 also removes the
  // suffix.
  auto assigned = report(task(std::string(300, 'n')), agent_run);
  ASSERT_TRUE(assigned) << assigned.error().to_string();
  EXPECT_EQ(assigned->agent_id, agent_run.agent_id);
  EXPECT_EQ(assigned->title.size(), 200u) << "posting cuts a long title";
  EXPECT_EQ(drain(changes), 2u) << "posted, then handed to the agent";
  ASSERT_EQ(stored().size(), 2u);
  EXPECT_EQ(stored().back().agent_id, agent_run.agent_id) << "the assignment is stored";
}

// The failure is the account's the task ran as (resolved, else named), else the daemon's own.
TEST_F(TaskFailureStore, TheReportIsTheAccountsTheTaskRanAs) {
  store_->set_daemon_account("owner");
  struct Case {
    std::optional<std::string> named;
    std::optional<ResolvedRunAs> resolved;
    std::optional<std::string> account;
  };
  // A resolved account wins over the named one even when it has no user: the third case goes to
  // "owner", not to "alice".
  for (const Case& c : {Case{"alice", std::nullopt, "alice"}, Case{"alice", ResolvedRunAs{.user = "bob"}, "bob"},
                        Case{"alice", ResolvedRunAs{}, "owner"}, Case{std::nullopt, std::nullopt, "owner"}}) {
    Task t = task("t");
    t.run_as_user = c.named;
    t.resolved_run_as = c.resolved;
    auto posted = report(t, run_of(TaskRunStatus::Failed));
    ASSERT_TRUE(posted) << posted.error().to_string();
    EXPECT_EQ(posted->account, c.account);
  }
}

TEST_F(TaskFailureStore, TheListenerReportsInOrderAndSurvivesLagsAndFailedPosts) {
  // Made before the listener runs, so that its warnings are captured.
  db::testing::CaptureSink log({"wendro_daemon"});
  // A post of this one title fails in the store, as a full disk would.
  db::testing::RawDb(dir_.file("data.sqlite3"))
      .exec("CREATE TRIGGER refuse_boom BEFORE INSERT ON reports WHEN NEW.title = 'boom failed' "
            "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  TaskFailures failures("run_finished", 64);
  // The subscription has to exist before the sends, or the listener would miss them.
  auto rx = failures.subscribe();
  // 65 announced before the listener reads one: the oldest is lost.
  std::vector<Task> tasks;
  for (int i = 0; i < 65; ++i) {
    // Number 10 gets the title "boom failed", the one the trigger aborts.
    tasks.push_back(task(i == 10 ? "boom" : "t" + std::to_string(i)));
    failures.send({tasks.back(), run_of(TaskRunStatus::Failed)});
  }
  asio::io_context io;
  bool ended = false;
  // A completion handler in place of `detached` records that the listener has ended.
  asio::co_spawn(io, task_failure_listener(std::move(rx), store_), [&](std::exception_ptr) { ended = true; });
  // Closed before the loop even starts: the 64 failures still buffered are delivered first, and
  // then the listener ends. Without the close, `io.run()` would keep waiting for it.
  failures.close();
  io.run();
  EXPECT_TRUE(ended) << "the close ends the listener";

  std::vector<std::string> titles;
  for (const auto& r : stored()) titles.push_back(r.title);
  std::vector<std::string> expected;
  // Task 0 was pushed out of the 64-place channel and the insert for number 10 was aborted, so 63
  // titles remain, in the order sent.
  for (int i = 1; i < 65; ++i)
    if (i != 10) expected.push_back(tasks[i].name.value() + " failed");
  EXPECT_EQ(titles, expected);
  const auto lines = log.lines();
  // The lag is met before the first failure is read and the failed post comes later, which fixes
  // the order of the two lines.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("warning task failure listener lagged; some failure reports lost")) << lines[0];
  EXPECT_NE(lines[0].find("skipped=1"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("warning failed to post task failure report")) << lines[1];
  EXPECT_NE(lines[1].find(tasks[10].id.to_string()), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace wendro::daemon::reports
