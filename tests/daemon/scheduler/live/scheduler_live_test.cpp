// Scheduled tasks on a real daemon, driven over the WebSocket as a client drives them: a
// one-shot shell task runs at once in a hidden terminal and completes with its output, an
// interval task runs on its schedule, a time-out stops a run and the retry follows, a cancel
// ends the run and the task (keeping what the run printed), a failure raises the task's
// notification, and a run cut short by a crash of the daemon is recorded interrupted after the
// restart and not run again, over rounds of kills of one-shot, interval and agent runs.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/notifications.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"scheduler test"})";

// Rounds of kills per kind: 3 in the suite; WENDRO_KILL_ROUNDS asks for more (at most 20), as
// for the ten-round figure.
std::size_t kill_rounds() {
  const char* asked = std::getenv("WENDRO_KILL_ROUNDS");
  const int n = asked ? std::atoi(asked) : 0;
  return n > 0 ? static_cast<std::size_t>(std::min(n, 20)) : 3;
}

std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }
std::string type_of(const json::Value& v) { return str(v.find("type")); }
std::int64_t num(const json::Value* v) {
  if (!v) return -1;
  if (v->kind() == json::Kind::unsigned_int) return static_cast<std::int64_t>(v->as_unsigned());
  if (v->kind() == json::Kind::signed_int) return v->as_signed();
  return -1;
}

class SchedulerLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    daemon_ = start(0);
    connect();
  }

  void connect() {
    ASSERT_TRUE(wait_for_log(starts_, "listening"));
    client_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(client_->connected());
    client_->send_text(kAuth);
    ASSERT_TRUE(client_->next_of_type("auth_result"));
    seen_.clear();
  }

  // The first message from `from` on that `want` accepts.
  std::optional<json::Value> wait(const std::function<bool(const json::Value&)>& want, std::size_t from = 0,
                                  std::chrono::milliseconds limit = 30s) {
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
      for (std::size_t i = from; i < seen_.size(); ++i)
        if (want(seen_[i])) return seen_[i];
      from = seen_.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (auto text = client_->next_text(left))
        if (auto v = json::parse(*text)) seen_.push_back(std::move(*v));
    }
  }

  // Creates the task; its id.
  std::string create(const std::string& fields) {
    const auto from = seen_.size();
    client_->send_text(R"({"type":"create_task","working_dir":")" + root_.string() + "\"," + fields + "}");
    auto reply = wait([](const json::Value& v) { return type_of(v) == "task_created" || type_of(v) == "error"; }, from);
    EXPECT_TRUE(reply);
    if (!reply) return {};
    EXPECT_EQ(type_of(*reply), "task_created") << str(reply->find("message"));
    return str(reply->find("task") ? reply->find("task")->find("id") : nullptr);
  }

  // The run updates of the task seen so far, by run id, newest state last.
  std::vector<json::Value> run_updates(const std::string& task) const {
    std::vector<json::Value> out;
    for (const auto& m : seen_) {
      if (type_of(m) != "task_run_updated") continue;
      const auto* run = m.find("run");
      if (run && str(run->find("task_id")) == task) out.push_back(*run);
    }
    return out;
  }
  // Waits for a run update of the task with the status.
  std::optional<json::Value> run_with(const std::string& task, const std::string& status, std::size_t from = 0,
                                      std::chrono::milliseconds limit = 30s) {
    auto m = wait(
        [&](const json::Value& v) {
          if (type_of(v) != "task_run_updated") return false;
          const auto* run = v.find("run");
          return run && str(run->find("task_id")) == task && str(run->find("status")) == status;
        },
        from, limit);
    if (!m) return std::nullopt;
    return *m->find("run");
  }
  std::set<std::string> finished_run_ids(const std::string& task) const {
    std::set<std::string> ids;
    for (const auto& r : run_updates(task))
      if (str(r.find("status")) != "running") ids.insert(str(r.find("id")));
    return ids;
  }

  std::unique_ptr<WsClient> client_;
  std::vector<json::Value> seen_;
  pid_t daemon_ = 0;
  int starts_ = 0;
};

TEST_F(SchedulerLive, OneShotRunsAtOnceInAHiddenSessionAndCompletes) {
  auto task = create(R"("name":"greet","executor":{"kind":"shell","command_line":"echo hi"},"schedule":{"type":"one_shot"})");
  ASSERT_FALSE(task.empty());
  auto running = run_with(task, "running");
  ASSERT_TRUE(running);
  auto done = run_with(task, "completed");
  ASSERT_TRUE(done);
  EXPECT_EQ(num(done->find("exit_code")), 0);
  EXPECT_NE(str(done->find("output")).find("hi"), std::string::npos) << str(done->find("output"));
  EXPECT_EQ(str(done->find("id")), str(running->find("id")));
  // The run's session is hidden: session lists do not show it.
  const auto from = seen_.size();
  client_->send_text(R"({"type":"list_sessions"})");
  auto list = wait([](const json::Value& v) { return type_of(v) == "session_list"; }, from);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->find("sessions")->as_array().empty());
  // Reads: the task is completed and its run is stored.
  client_->send_text(R"({"type":"list_task_runs","task_id":")" + task + R"("})");
  auto runs = wait([](const json::Value& v) { return type_of(v) == "task_run_list"; }, from);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->find("runs")->as_array().size(), 1u);
  EXPECT_EQ(str(runs->find("runs")->as_array()[0].find("status")), "completed");
  client_->send_text(R"({"type":"get_task","task_id":")" + task + R"("})");
  auto got = wait([](const json::Value& v) { return type_of(v) == "task_list"; }, from);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->find("tasks")->as_array().size(), 1u);
  EXPECT_EQ(str(got->find("tasks")->as_array()[0].find("status")), "completed");
}

TEST_F(SchedulerLive, IntervalRunsThreeTimesInTenSeconds) {
  auto task = create(R"("executor":{"kind":"shell","command_line":"true"},"schedule":{"type":"interval","seconds":3})");
  ASSERT_FALSE(task.empty());
  // The daemon runs the interval on its real clock: three runs need nine seconds of it.
  std::this_thread::sleep_for(10500ms);
  (void)wait([](const json::Value&) { return false; }, seen_.size(), 200ms);
  auto finished = finished_run_ids(task);
  EXPECT_EQ(finished.size(), 3u);
  for (const auto& r : run_updates(task))
    if (str(r.find("status")) != "running") {
      EXPECT_EQ(str(r.find("status")), "completed");
    }
}

TEST_F(SchedulerLive, TimeoutStopsTheRunAndTheRetryIsAttemptTwo) {
  auto task = create(
      R"("executor":{"kind":"shell","command_line":"sleep 30"},"schedule":{"type":"one_shot"},"timeout_seconds":1,"max_retries":1)");
  ASSERT_FALSE(task.empty());
  auto first = run_with(task, "timed_out");
  ASSERT_TRUE(first);
  EXPECT_EQ(num(first->find("attempt")), 1);
  std::size_t from = 0;
  for (std::size_t i = 0; i < seen_.size(); ++i)
    if (type_of(seen_[i]) == "task_run_updated" && str(seen_[i].find("run")->find("status")) == "timed_out") from = i + 1;
  auto second = run_with(task, "timed_out", from);
  ASSERT_TRUE(second);
  EXPECT_EQ(num(second->find("attempt")), 2);
}

TEST_F(SchedulerLive, CancelEndsTheRunAndTheTaskAndFailuresNotify) {
  const auto begun = root_ / "begun";
  auto sleeper = create(R"("executor":{"kind":"shell","command_line":"echo begun; touch )" + begun.string() +
                        R"(; sleep 30"},"schedule":{"type":"one_shot"},"max_retries":2,"notify_on_failure":true)");
  ASSERT_TRUE(run_with(sleeper, "running"));
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(begun); }, 30s, "the run's process"));
  std::this_thread::sleep_for(300ms);  // its output on the session's screen
  client_->send_text(R"({"type":"cancel_task","task_id":")" + sleeper + R"("})");
  auto cancelled = run_with(sleeper, "cancelled");
  ASSERT_TRUE(cancelled);
  // What the run printed before the cancel is kept with it.
  EXPECT_NE(str(cancelled->find("output")).find("begun"), std::string::npos) << json::to_compact(*cancelled);
  // A task that fails for good notifies: "<name> failed (exit 2)".
  auto failing = create(
      R"("name":"backup","executor":{"kind":"shell","command_line":"exit 2"},"schedule":{"type":"one_shot"},"notify_on_failure":true)");
  auto failed = run_with(failing, "failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(num(failed->find("exit_code")), 2);
  // It also files a system report at level error; the cancelled run files none.
  auto report = wait([](const json::Value& v) { return type_of(v) == "report_upserted"; });
  ASSERT_TRUE(report);
  const auto* posted = report->find("report");
  ASSERT_TRUE(posted);
  EXPECT_EQ(str(posted->find("title")), "backup failed");
  EXPECT_TRUE(str(posted->find("body")).starts_with("Exit code **2**, ran ")) << str(posted->find("body"));
  EXPECT_EQ(str(posted->find("level")), "error");
  EXPECT_EQ(str(posted->find("source")), "system");
  EXPECT_EQ(str(posted->find("task_id")), failing);
  EXPECT_EQ(str(posted->find("run_id")), str(failed->find("id")));
  // The cancelled task stays cancelled and runs no retry.
  std::this_thread::sleep_for(1500ms);
  (void)wait([](const json::Value&) { return false; }, seen_.size(), 200ms);
  EXPECT_EQ(finished_run_ids(sleeper).size(), 1u);
  auto store = db::open_database(data_dir() / "data.sqlite3");
  ASSERT_TRUE(store);
  std::vector<NotificationRecord> notes;
  ASSERT_TRUE(test_support::eventually([&] {
    auto loaded = db::load_notifications_since(**store, 0);
    notes.clear();
    if (loaded)
      for (auto& n : *loaded)
        if (n.kind != "report") notes.push_back(std::move(n));  // the report's own notice
    return !notes.empty();
  }, 10s, "the failure notification"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, "task_failure");
  EXPECT_EQ(notes[0].title, "Task failed");
  EXPECT_EQ(notes[0].body, "backup failed (exit 2)");
  auto tasks = db::load_tasks(**store);
  ASSERT_TRUE(tasks);
  for (const auto& t : *tasks)
    if (t.id.to_string() == sleeper) {
      EXPECT_EQ(t.status, TaskStatus::Cancelled);
    }
}

TEST_F(SchedulerLive, AKilledDaemonsRunIsInterruptedAndNotRunAgain) {
  // The run's process marks that it runs: the kill comes while it does.
  const auto marker = root_ / "run-started";
  auto task = create(R"("executor":{"kind":"shell","command_line":"touch )" + marker.string() +
                     R"(; sleep 60"},"schedule":{"type":"interval","seconds":3600})");
  ASSERT_FALSE(task.empty());
  // The first run comes an hour after creation: trigger it now.
  client_->send_text(R"({"type":"trigger_task","task_id":")" + task + R"("})");
  auto running = run_with(task, "running");
  ASSERT_TRUE(running);
  const auto run_id = str(running->find("id"));
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(marker); }, 30s, "the run's process"));
  ::kill(daemon_, SIGKILL);
  wait_exit(daemon_);
  client_.reset();
  daemon_ = start(++starts_);
  connect();
  client_->send_text(R"({"type":"list_task_runs","task_id":")" + task + R"("})");
  auto runs = wait([](const json::Value& v) { return type_of(v) == "task_run_list"; });
  ASSERT_TRUE(runs);
  const auto& list = runs->find("runs")->as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(str(list[0].find("id")), run_id);
  EXPECT_EQ(str(list[0].find("status")), "interrupted");
  // The task waits for its next time an hour on: nothing runs after the restart.
  client_->send_text(R"({"type":"get_task","task_id":")" + task + R"("})");
  auto got = wait([](const json::Value& v) { return type_of(v) == "task_list"; });
  ASSERT_TRUE(got);
  ASSERT_EQ(got->find("tasks")->as_array().size(), 1u);
  EXPECT_EQ(str(got->find("tasks")->as_array()[0].find("status")), "pending");
  // Nothing must run: give the restarted daemon two seconds in which a wrong run would start.
  std::this_thread::sleep_for(2s);
  (void)wait([](const json::Value&) { return false; }, seen_.size(), 200ms);
  EXPECT_TRUE(run_updates(task).empty());
}

// Rounds of a kill in the middle of runs: a one-shot and an interval task start a run that
// marks its start in a file, the daemon is killed and started again. Every run is recorded once,
// interrupted, and none runs again: the one-shot ends failed, the interval waits for its time.
TEST_F(SchedulerLive, RunsCutByKillsAreRecordedOnceAndNeverRepeated) {
  struct Started {
    std::string task;
    fs::path marker;
    bool one_shot;
  };
  std::vector<Started> started;
  auto lines_in = [](const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  for (std::size_t round = 0; round < kill_rounds(); ++round) {
    SCOPED_TRACE(round);
    for (bool one_shot : {true, false}) {
      const auto marker = root_ / ("marker-" + std::to_string(round) + (one_shot ? "-once" : "-interval"));
      const std::string command = "echo run >> " + marker.string() + "; sleep 60";
      auto task = create(R"("executor":{"kind":"shell","command_line":")" + command + R"("},"schedule":)" +
                         (one_shot ? std::string(R"({"type":"one_shot"})") : std::string(R"({"type":"interval","seconds":3600})")));
      ASSERT_FALSE(task.empty());
      if (!one_shot) client_->send_text(R"({"type":"trigger_task","task_id":")" + task + R"("})");
      started.push_back({task, marker, one_shot});
    }
    for (std::size_t i = started.size() - 2; i < started.size(); ++i)
      ASSERT_TRUE(test_support::eventually([&] { return lines_in(started[i].marker) == 1; }, 30s, "the run's process"));
    ::kill(daemon_, SIGKILL);
    wait_exit(daemon_);
    client_.reset();
    daemon_ = start(++starts_);
    connect();
    // Room for a wrong second run to start and mark its file.
    std::this_thread::sleep_for(2500ms);
    for (const auto& s : started) {
      EXPECT_EQ(lines_in(s.marker), 1u) << s.marker;
      const auto from = seen_.size();
      client_->send_text(R"({"type":"list_task_runs","task_id":")" + s.task + R"("})");
      auto runs = wait([](const json::Value& v) { return type_of(v) == "task_run_list"; }, from);
      ASSERT_TRUE(runs);
      const auto& list = runs->find("runs")->as_array();
      ASSERT_EQ(list.size(), 1u) << s.marker;
      EXPECT_EQ(str(list[0].find("status")), "interrupted");
      client_->send_text(R"({"type":"get_task","task_id":")" + s.task + R"("})");
      auto got = wait([](const json::Value& v) { return type_of(v) == "task_list"; }, from);
      ASSERT_TRUE(got);
      ASSERT_EQ(got->find("tasks")->as_array().size(), 1u);
      EXPECT_EQ(str(got->find("tasks")->as_array()[0].find("status")), s.one_shot ? "failed" : "pending") << s.marker;
    }
  }
}

// Agent tasks with the fake agent as the Claude program and the agent task flag on.
class SchedulerAgentLive : public SchedulerLive {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    std::ofstream(config_, std::ios::app) << "\n[agents.claude]\nbin = \"" << std::string(WENDRO_TEST_BINARY_DIR)
                                          << "/fixtures/fake_agent\"\n\n[cluster_features.overrides]\n\"tasks.agent_executor\" = true\n";
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    daemon_ = start(0);
    connect();
  }
  void TearDown() override {
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    DaemonProcess::TearDown();
  }
};

TEST_F(SchedulerAgentLive, AgentTaskRunsATurnAndContinuesItsAgent) {
  auto task = create(
      R"("executor":{"kind":"agent","provider":"claude","prompt":"summarise the logs","continue_agent":true},"schedule":{"type":"interval","seconds":3600})");
  ASSERT_FALSE(task.empty());
  client_->send_text(R"({"type":"trigger_task","task_id":")" + task + R"("})");
  auto done = run_with(task, "completed", 0, 60s);
  ASSERT_TRUE(done) << "runs seen: " << run_updates(task).size();
  EXPECT_NE(str(done->find("output")).find("summarise the logs"), std::string::npos) << str(done->find("output"));
  const auto agent = str(done->find("agent_id"));
  ASSERT_FALSE(agent.empty());
  auto created = wait([&](const json::Value& v) {
    return type_of(v) == "agent_created" && v.find("agent") && str(v.find("agent")->find("id")) == agent;
  });
  ASSERT_TRUE(created);
  EXPECT_TRUE(str(created->find("agent")->find("title")).starts_with("Agent task ")) << str(created->find("agent")->find("title"));
  // The next run continues the same agent.
  const auto from = seen_.size();
  client_->send_text(R"({"type":"trigger_task","task_id":")" + task + R"("})");
  auto second = run_with(task, "completed", from, 60s);
  ASSERT_TRUE(second);
  EXPECT_EQ(str(second->find("agent_id")), agent);
}

// Agents whose every turn marks its start in a file and then works for a minute.
class SchedulerAgentKills : public SchedulerAgentLive {
 protected:
  void SetUp() override {
    marker_ = fs::temp_directory_path() / ("wendro-agent-kills-" + std::to_string(::getpid()));
    fs::remove(marker_);
    script_ = marker_.string() + ".script";
    std::ofstream(script_) << "* append " << marker_.string() << " turn\n* sleep 60000\n";
    ::setenv("FAKE_AGENT_SCRIPT", script_.c_str(), 1);
    SchedulerAgentLive::SetUp();
  }
  void TearDown() override {
    SchedulerAgentLive::TearDown();
    ::unsetenv("FAKE_AGENT_SCRIPT");
    fs::remove(marker_);
    fs::remove(script_);
  }
  std::size_t turns() const {
    std::ifstream in(marker_);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  fs::path marker_;
  fs::path script_;
};

// Rounds of a kill in the middle of a one-shot agent task's turn: the run is recorded once,
// interrupted, the task ends failed, and the agent's cut turn is not continued after the
// restart (that would do the task's work again).
TEST_F(SchedulerAgentKills, AgentTurnsCutByKillsAreNotContinued) {
  for (std::size_t round = 0; round < kill_rounds(); ++round) {
    SCOPED_TRACE(round);
    auto task = create(R"("executor":{"kind":"agent","provider":"claude","prompt":"do the work"},"schedule":{"type":"one_shot"})");
    ASSERT_FALSE(task.empty());
    ASSERT_TRUE(test_support::eventually([&] { return turns() == round + 1; }, 60s, "the agent's turn"));
    ::kill(daemon_, SIGKILL);
    wait_exit(daemon_);
    client_.reset();
    daemon_ = start(++starts_);
    connect();
    // Room for a wrong continuation to reach the agent and mark the file.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(turns(), round + 1);
    const auto from = seen_.size();
    client_->send_text(R"({"type":"list_task_runs","task_id":")" + task + R"("})");
    auto runs = wait([](const json::Value& v) { return type_of(v) == "task_run_list" || type_of(v) == "error"; }, from);
    ASSERT_TRUE(runs) << slurp(stderr_of(starts_));
    ASSERT_EQ(type_of(*runs), "task_run_list") << str(runs->find("message"));
    const auto& list = runs->find("runs")->as_array();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(str(list[0].find("status")), "interrupted");
    const auto asked = seen_.size();
    client_->send_text(R"({"type":"get_task","task_id":")" + task + R"("})");
    auto got = wait([](const json::Value& v) { return type_of(v) == "task_list" || type_of(v) == "error"; }, asked);
    ASSERT_TRUE(got) << slurp(stderr_of(starts_));
    ASSERT_EQ(type_of(*got), "task_list") << str(got->find("message"));
    ASSERT_EQ(got->find("tasks")->as_array().size(), 1u);
    EXPECT_EQ(str(got->find("tasks")->as_array()[0].find("status")), "failed");
  }
}

}  // namespace
}  // namespace wendro::daemon::process_test
