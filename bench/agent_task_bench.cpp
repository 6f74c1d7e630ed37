// How soon an agent task's run is recorded finished once its agent's turn has ended, through
// the real daemon with the fake agent as the Claude program and agent tasks turned on:
//
//   BM_AgentIdleToRunCompleted: the client's `agent_idle` notice for the run's agent, until the
//     client gets the run's `task_run_updated` with status "completed" (the daemon's settle).
//   counter trigger_*: from `trigger_task` to that completed run (the whole run: the turn of
//     the fake agent included; the first run, which starts the agent program, is left out).
//
// Each reports p50, p99 and max in milliseconds. Needs wendrod and the fake agent built beside the
// benchmark's folder (tests/fixtures).

#include <benchmark/benchmark.h>

#include <fstream>

#include "bench/agent_bench_client.hpp"

namespace {
using namespace wendro;
using namespace wendro::bench::agents;
using namespace std::chrono_literals;

struct Daemon {
  bench::Home home{"agent-task-bench"};
  pid_t pid = 0;
  Daemon() {
    std::ofstream(home.root / "config" / "wendro" / "config.toml", std::ios::app)
        << "\n[agents.claude]\nbin = \"" << agent_path() << "\"\n\n[cluster_features.overrides]\n\"tasks.agent_executor\" = true\n";
    pid = home.start([] { ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1); });
    for (int i = 0; i < 400 && !bench::health_ok(home.port); ++i) std::this_thread::sleep_for(10ms);
  }
  ~Daemon() { bench::Home::stop(pid); }
};

std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }

std::string create_task(Client& c, const Daemon& d) {
  c.send(R"({"type":"create_task","working_dir":")" + d.home.root.string() +
         R"(","executor":{"kind":"agent","provider":"claude","prompt":"bench","continue_agent":true},)"
         R"("schedule":{"type":"interval","seconds":86400}})");
  auto created = c.wait([](const json::Value& v) { return Client::type_of(v) == "task_created" || Client::type_of(v) == "error"; });
  if (Client::type_of(created.message) != "task_created") throw std::runtime_error("create_task failed");
  return str(created.message.find("task")->find("id"));
}

struct RunFigures {
  double settle_ms = -1, trigger_ms = 0;
};

// One triggered run, until its completed update.
RunFigures one_run(Client& c, const std::string& task) {
  const auto sent = now_ns();
  c.send(R"({"type":"trigger_task","task_id":")" + task + R"("})");
  std::map<std::string, long long> idle_at;  // by agent id
  for (;;) {
    auto m = c.wait([](const json::Value& v) {
      const auto t = Client::type_of(v);
      return t == "agent_idle" || t == "task_run_updated";
    });
    if (Client::type_of(m.message) == "agent_idle") {
      idle_at[str(m.message.find("agent_id"))] = m.at_ns;
      continue;
    }
    const auto* run = m.message.find("run");
    if (!run || str(run->find("task_id")) != task) continue;
    const auto status = str(run->find("status"));
    if (status == "running") continue;
    if (status != "completed") throw std::runtime_error("run ended " + status);
    RunFigures f{.trigger_ms = (m.at_ns - sent) / 1e6};
    if (auto idle = idle_at.find(str(run->find("agent_id"))); idle != idle_at.end()) f.settle_ms = (m.at_ns - idle->second) / 1e6;
    return f;
  }
}

void BM_AgentIdleToRunCompleted(benchmark::State& state) {
  Daemon daemon;
  Client c(daemon.home.port);
  const auto task = create_task(c, daemon);
  one_run(c, task);  // the agent and its program start here, outside the figures
  std::vector<double> settle, trigger;
  for (auto _ : state) {
    auto f = one_run(c, task);
    if (f.settle_ms >= 0) settle.push_back(f.settle_ms);
    trigger.push_back(f.trigger_ms);
    state.SetIterationTime(std::max(f.settle_ms, 0.0) / 1e3);
  }
  state.counters["idle_seen"] = static_cast<double>(settle.size());
  report(state, settle);
  report(state, trigger, "trigger_");
}
BENCHMARK(BM_AgentIdleToRunCompleted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
