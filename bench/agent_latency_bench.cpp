// How soon a durable agent's user learns what the agent needs, through the real daemon with
// the fake agent as the Claude program (its lines carry the monotonic time they were written,
// so each figure is the daemon's share, beyond the agent program):
//
//   BM_QuestionToAwaitingInput: a tool permission prompt written by the agent, until a client
//     gets the `agent_history` whose agent is `awaiting_input`; and the user's approval, from
//     the client's send until the agent reads the answer on its input (counter approve_*).
//   BM_ResultToReplyReady:      the agent's `result` line, until the client gets the
//     `agent_idle` notice "Reply is ready", and until a `get_notifications` answer holds the
//     stored "agent_idle" notification (counter stored_*, polled about every millisecond).
//   BM_RestartToContinuation:   a daemon killed mid-turn and started again, from the start
//     until the new agent program reads the continuation prompt (the start-up is counted).
//
// Each reports p50, p99 and max in milliseconds. Needs wendrod and the fake agent built beside the
// benchmark's folder (tests/fixtures).

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "bench/agent_bench_client.hpp"

namespace {
using namespace wendro;
using namespace wendro::bench::agents;
using namespace std::chrono_literals;

struct Daemon {
  bench::Home home{"agent-latency-bench"};
  bench::fs::path script = home.root / "agent-script";
  bench::fs::path stamps = home.root / "continuations";
  pid_t pid = 0;
  Daemon() {
    std::ofstream(home.root / "config" / "wendro" / "config.toml", std::ios::app)
        << "\n[agents.claude]\nbin = \"" << agent_path() << "\"\n";
    std::ofstream(script) << "~perm ask Bash\n~perm reply\n"
                             "~crash out {\"type\":\"assistant\",\"message\":{\"content\":[]}}\n~crash hang\n"
                             "~finish. stamp " << stamps.string() << "\n~finish. hang\n";
    start();
  }
  ~Daemon() {
    bench::Home::stop(pid);
    end_agents();
  }
  void start() {
    pid = home.start([this] {
      ::setenv("FAKE_AGENT_SCRIPT", script.c_str(), 1);
      ::setenv("FAKE_AGENT_STAMP", "1", 1);
      ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    });
    for (int i = 0; i < 400 && !bench::health_ok(home.port); ++i) std::this_thread::sleep_for(10ms);
  }
  // Ends the agent programs whose folder lies in this home (what a killed daemon leaves).
  void end_agents() const {
    std::error_code ec;
    for (const auto& proc : bench::fs::directory_iterator("/proc", ec)) {
      auto cwd = bench::fs::read_symlink(proc.path() / "cwd", ec);
      if (ec || !cwd.string().starts_with(home.root.string())) continue;
      ::kill(std::atoi(proc.path().filename().c_str()), SIGKILL);
    }
  }
};

std::string create_agent(Client& c, const Daemon& d) {
  c.send(R"({"type":"create_agent","title":"bench","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
         (d.home.root / "agent").string() + R"(","attachments":[]})");
  auto created = c.wait([](const json::Value& v) { return Client::type_of(v) == "agent_created" || Client::type_of(v) == "error"; });
  if (Client::type_of(created.message) != "agent_created") throw std::runtime_error("create_agent failed");
  return created.message.find("agent")->find("id")->as_string();
}

void send_message(Client& c, const std::string& agent, const std::string& text) {
  c.send(R"({"type":"send_agent_message","agent_id":")" + agent + R"(","text":")" + text + R"(","linked_notes":[],"files":[]})");
}

// One permission turn: the prompt's latency to `awaiting_input`, the approval's to the agent's
// input, and the result's to "Reply is ready".
struct TurnFigures {
  double question_ms, approve_ms, ready_ms;
  long long result_sent_ns;
};

TurnFigures permission_turn(Client& c, const std::string& agent) {
  send_message(c, agent, "perm");
  std::optional<json::Value> prompt;
  auto waiting = c.wait([&](const json::Value& v) {
    prompt = appended_line(v, "can_use_tool");
    return prompt && v.find("agent")->find("awaiting_input")->as_bool();
  });
  const double question_ms = (waiting.at_ns - member_ns(*prompt, "fake_sent_ns")) / 1e6;
  const auto request_id = prompt->find("request_id")->as_string();
  const auto approve_sent = now_ns();
  c.send(R"({"type":"approve_agent_permissions","agent_id":")" + agent + R"(","request_ids":[")" + request_id +
         R"("],"answers":{},"remember":false})");
  std::optional<json::Value> answer;
  c.wait([&](const json::Value& v) { return (answer = appended_line(v, "fake_agent_permission")).has_value(); });
  const double approve_ms = (member_ns(*answer, "fake_received_ns") - approve_sent) / 1e6;
  // The notice goes out before the result's own append: remember both, in either order.
  std::optional<long long> ready_at, result_sent;
  c.wait([&](const json::Value& v) {
    if (Client::type_of(v) == "agent_idle") ready_at = now_ns();
    if (auto result = appended_line(v, R"("type":"result")")) result_sent = member_ns(*result, "fake_sent_ns");
    return ready_at && result_sent;
  });
  return {question_ms, approve_ms, (*ready_at - *result_sent) / 1e6, *result_sent};
}

void BM_QuestionToAwaitingInput(benchmark::State& state) {
  Daemon daemon;
  Client c(daemon.home.port);
  const auto agent = create_agent(c, daemon);
  permission_turn(c, agent);  // the program starts here, outside the figures
  std::vector<double> question, approve;
  for (auto _ : state) {
    auto f = permission_turn(c, agent);
    question.push_back(f.question_ms);
    approve.push_back(f.approve_ms);
    state.SetIterationTime(f.question_ms / 1e3);
  }
  report(state, question);
  report(state, approve, "approve_");
}
BENCHMARK(BM_QuestionToAwaitingInput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ResultToReplyReady(benchmark::State& state) {
  Daemon daemon;
  Client c(daemon.home.port);
  const auto agent = create_agent(c, daemon);
  permission_turn(c, agent);
  std::vector<double> ready, stored;
  // The stored notices are counted (an earlier turn's may share this one's millisecond).
  auto stored_notices = [&c](long long& at_ns) {
    c.send(R"({"type":"get_notifications","since_ms":0})");
    auto listed = c.wait([](const json::Value& v) { return Client::type_of(v) == "notifications"; });
    at_ns = listed.at_ns;
    std::size_t n = 0;
    if (const auto* list = listed.message.find("items"); list && list->is_array())
      for (const auto& item : list->as_array())
        if (const auto* kind = item.find("kind"); kind && kind->is_string() && kind->as_string() == "agent_idle") ++n;
    return n;
  };
  long long at_ns = 0;
  for (auto _ : state) {
    const std::size_t before = stored_notices(at_ns);
    auto f = permission_turn(c, agent);
    ready.push_back(f.ready_ms);
    state.SetIterationTime(f.ready_ms / 1e3);
    for (int i = 0; stored_notices(at_ns) <= before; ++i) {
      if (i == 5000) throw std::runtime_error("no stored agent_idle notification");
      std::this_thread::sleep_for(1ms);
    }
    stored.push_back((at_ns - f.result_sent_ns) / 1e6);
  }
  report(state, ready);
  report(state, stored, "stored_");
}
BENCHMARK(BM_ResultToReplyReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

std::size_t stamp_count(const bench::fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

long long last_stamp(const bench::fs::path& file) {
  std::ifstream in(file);
  long long last = 0;
  for (std::string l; std::getline(in, l);) last = std::stoll(l);
  return last;
}

void BM_RestartToContinuation(benchmark::State& state) {
  Daemon daemon;
  std::string agent;
  {
    Client c(daemon.home.port);
    agent = create_agent(c, daemon);
  }
  std::vector<double> samples;
  for (auto _ : state) {
    {
      // A new user turn each time, so that the restart limit never closes it; the program that
      // took the last continuation is stopped first.
      Client c(daemon.home.port);
      c.send(R"({"type":"stop_agent","agent_id":")" + agent + R"("})");
      c.wait([&](const json::Value& v) {
        if (Client::type_of(v) != "agent_updated") return false;
        const auto* session = v.find("agent")->find("session_id");
        return !session || !session->is_string();
      });
      send_message(c, agent, "crash");
      c.wait([](const json::Value& v) { return appended_line(v, R"("type":"assistant")").has_value(); });
    }
    const auto before = stamp_count(daemon.stamps);
    ::kill(daemon.pid, SIGKILL);
    ::waitpid(daemon.pid, nullptr, 0);
    daemon.end_agents();
    const auto started = now_ns();
    daemon.start();
    for (int i = 0; i < 3000 && stamp_count(daemon.stamps) == before; ++i) std::this_thread::sleep_for(1ms);
    if (stamp_count(daemon.stamps) == before) throw std::runtime_error("no continuation");
    const double ms = (last_stamp(daemon.stamps) - started) / 1e6;
    samples.push_back(ms);
    state.SetIterationTime(ms / 1e3);
  }
  report(state, samples);
}
BENCHMARK(BM_RestartToContinuation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
