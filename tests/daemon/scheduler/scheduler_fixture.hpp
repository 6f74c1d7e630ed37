#pragma once
// A scheduler on a test clock and a one-thread loop, with fake shell sessions that record what
// they were asked to start and end when the test says so (or at once, with `auto_exit`), and a
// fake agent launcher.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <stdexcept>

#include "daemon/scheduler/scheduler.hpp"
#include "daemon/session/session_manager.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::scheduler::testing {

namespace asio = boost::asio;

class FakeShells final : public ShellSessions {
 public:
  Broadcast<session::SessionCompletion> ends{"fake_session_ends", 64};
  std::vector<ShellRunSpec> started;
  std::set<Uuid> held;
  std::map<Uuid, std::string> output;
  std::vector<Uuid> killed;
  std::optional<std::string> start_error;
  // Each started session ends at once with this code and output.
  std::optional<std::int32_t> auto_exit;
  std::string auto_output;
  // Runs while a session is being made, before it exists (the start yields once after it).
  std::function<void()> during_start;

  Broadcast<session::SessionCompletion>::Receiver subscribe_ends() override { return ends.subscribe(); }
  asio::awaitable<Result<void>> start(const ShellRunSpec& spec) override {
    if (start_error) co_return fail(*start_error);
    if (during_start) {
      during_start();
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    started.push_back(spec);
    held.insert(spec.session_id);
    if (auto_exit) {
      output[spec.session_id] = auto_output;
      ends.send({spec.session_id, *auto_exit});
    }
    co_return Result<void>{};
  }
  asio::awaitable<void> kill(const Uuid& id) override {
    killed.push_back(id);
    // As the session manager does: a killed session it still held ends with 137, output gone.
    if (held.erase(id)) {
      output.erase(id);
      ends.send({id, 137});
    }
    co_return;
  }
  std::optional<std::string> output_text(const Uuid& id, std::size_t) override {
    if (!held.contains(id)) return std::nullopt;
    auto found = output.find(id);
    return found == output.end() ? std::string() : found->second;
  }
  bool holds(const Uuid& id) override { return held.contains(id); }

  // The process of a started session exits.
  void exit(const Uuid& id, std::optional<std::int32_t> code, std::string out = {}) {
    output[id] = std::move(out);
    ends.send({id, code});
  }
};

class FakeLauncher final : public AgentTaskLauncher {
 public:
  std::vector<AgentTaskRequest> turns;
  std::vector<std::pair<Uuid, std::string>> messages;
  std::vector<Uuid> stopped;
  Uuid next_agent = Uuid::v4();
  // Runs as a message is delivered, before the turn it starts.
  std::function<void(const Uuid&)> during_deliver;
  asio::awaitable<Result<Uuid>> start_turn(const AgentTaskRequest& request) override {
    turns.push_back(request);
    co_return request.continue_agent_id.value_or(next_agent);
  }
  asio::awaitable<Result<void>> deliver_message(const Uuid& agent, const std::string& prompt) override {
    if (during_deliver) during_deliver(agent);
    messages.emplace_back(agent, prompt);
    co_return Result<void>{};
  }
  asio::awaitable<void> stop_turn(const Uuid& agent) override {
    stopped.push_back(agent);
    co_return;
  }
  Result<void> check_spec(const AgentTaskSpec& spec) override {
    if (spec.prompt.empty()) return fail("an agent task needs a prompt");
    return {};
  }
};

// Records the log lines of the scheduler's target.
class LogLines final : public log::Output {
 public:
  log::Level level_for(std::string_view) const override { return log::Level::debug; }
  void write(std::string_view target, log::Level level, std::string_view line) override {
    if (target != "wendro_daemon::scheduler" && target != "wendro_daemon::task_failover" && target != "wendro_daemon::server")
      return;
    std::lock_guard lock(mutex);
    lines.emplace_back(level, std::string(line));
  }
  std::size_t count(std::string_view text) const {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& [level, line] : lines)
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  mutable std::mutex mutex;
  std::vector<std::pair<log::Level, std::string>> lines;
};

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = std::make_shared<LogLines>();
    previous_output = log::set_output(logs);
    log::refresh_levels();
  }
  void TearDown() override {
    if (scheduler) scheduler->stop();
    settle();
    scheduler.reset();
    settle();
    log::set_output(previous_output);
    log::refresh_levels();
  }

  void make(bool with_shells = true) {
    SchedulerDeps deps;
    if (with_shells) deps.sessions = shells;
    deps.loop = ioc.get_executor();
    deps.clock = &clock;
    deps.default_run_as = default_run_as;
    deps.cluster_node = cluster_node;
    scheduler = Scheduler::create(std::move(deps));
    runs_rx = std::make_unique<Broadcast<TaskRun>::Receiver>(scheduler->run_events.subscribe());
    tasks_rx = std::make_unique<Broadcast<Task>::Receiver>(scheduler->task_events.subscribe());
    finished_rx = std::make_unique<Broadcast<std::pair<Task, TaskRun>>::Receiver>(scheduler->run_finished.subscribe());
    settle();
  }

  // Runs everything that is ready on the loop.
  void settle() {
    for (int i = 0; i < 50; ++i) {
      ioc.restart();
      if (ioc.poll() == 0) break;
    }
  }
  // Moves the clock in steps, letting the loop run after each.
  void advance(Clock::Duration total, Clock::Duration step = std::chrono::milliseconds(100)) {
    for (Clock::Duration done{}; done < total; done += step) {
      clock.advance(step);
      settle();
    }
  }

  template <class T>
  T await(asio::awaitable<T> task) {
    auto future = asio::co_spawn(ioc, std::move(task), asio::use_future);
    for (int i = 0; i < 1000 && future.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i) settle();
    return future.get();
  }
  // The same for work that also crosses the store's thread, whose answers come in their own
  // time: the loop is run until the task is done.
  template <class T>
  T await_across_threads(asio::awaitable<T> task) {
    auto future = asio::co_spawn(ioc, std::move(task), asio::use_future);
    const bool done = test_support::eventually(
        [&] {
          settle();
          return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        std::chrono::seconds(5), "the task to finish");
    if (!done) throw std::runtime_error("the task did not finish within 5 s");
    return future.get();
  }

  // Every run event sent since the last call.
  std::vector<TaskRun> run_events() {
    std::vector<TaskRun> out;
    for (;;) {
      auto got = runs_rx->try_recv();
      if (got.kind != Broadcast<TaskRun>::Received::Kind::message) break;
      out.push_back(*got.message);
    }
    return out;
  }
  std::vector<std::pair<Task, TaskRun>> finished() {
    std::vector<std::pair<Task, TaskRun>> out;
    for (;;) {
      auto got = finished_rx->try_recv();
      if (got.kind != Broadcast<std::pair<Task, TaskRun>>::Received::Kind::message) break;
      out.push_back(*got.message);
    }
    return out;
  }

  static Task shell_task(std::string command, TaskSchedule schedule) {
    Task t;
    t.id = Uuid::v4();
    t.executor.v = TaskExecutor::Shell{std::move(command)};
    t.working_dir = "/tmp";
    t.schedule = std::move(schedule);
    t.status = TaskStatus::Pending;
    return t;
  }

  TestClock clock;
  std::shared_ptr<FakeShells> shells = std::make_shared<FakeShells>();
  std::optional<std::string> default_run_as;
  std::optional<Uuid> cluster_node;
  SchedulerHandle scheduler;
  std::shared_ptr<LogLines> logs;
  std::shared_ptr<log::Output> previous_output;
  std::unique_ptr<Broadcast<TaskRun>::Receiver> runs_rx;
  std::unique_ptr<Broadcast<Task>::Receiver> tasks_rx;
  std::unique_ptr<Broadcast<std::pair<Task, TaskRun>>::Receiver> finished_rx;
  // Last, so that it goes first: the tasks it still holds wait on the clock.
  asio::io_context ioc;
};

}  // namespace wendro::daemon::scheduler::testing
