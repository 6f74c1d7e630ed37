// How soon one durable agent hears from another, through the real daemon with the fake agent as
// the Claude program (its `result` lines carry the monotonic time they were written, so each
// figure is the daemon's share, beyond the agent program):
//
//   BM_IdleWatchChain:     A watches B (`notify_when_agent_idle` while B works); from B's
//     `result` until a client sees A's transcript get the "Finished its turn" message from B.
//   BM_QueuedMessage:      A messages B while B works (`queued` true); from B's `result` until
//     a client sees B's transcript get A's message (its next turn began).
//
// The agents' rate of 10 messages a minute holds here too: the senders take turns, so no one
// sender sends more than 10 in a minute. Each reports p50, p99 and max in milliseconds. Needs
// wendrod and the fake agent built beside the benchmark's folder (tests/fixtures).

#include <benchmark/benchmark.h>

#include <fstream>

#include "bench/agent_bench_client.hpp"
#include "util/json/writer.hpp"

namespace {
using namespace wendro;
using namespace wendro::bench::agents;

constexpr int kSenders = 6;
constexpr int kRounds = 54;  // at most 9 a sender, within the minute's 10

struct Daemon {
  bench::Home home{"agent-messaging-bench"};
  pid_t pid = 0;
  Daemon() {
    std::ofstream(home.root / "config" / "wendro" / "config.toml", std::ios::app)
        << "\n[agents.claude]\nbin = \"" << agent_path() << "\"\n";
    // Every turn works a little before its reply, so that a watch or a message finds it busy.
    std::ofstream(home.root / "agent-script") << "* sleep 60\n* reply\n";
    pid = home.start([this] {
      ::setenv("FAKE_AGENT_SCRIPT", (home.root / "agent-script").c_str(), 1);
      ::setenv("FAKE_AGENT_STAMP", "1", 1);
      ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    });
    for (int i = 0; i < 400 && !bench::health_ok(home.port); ++i) std::this_thread::sleep_for(10ms);
  }
  ~Daemon() {
    bench::Home::stop(pid);
    std::error_code ec;
    for (const auto& proc : bench::fs::directory_iterator("/proc", ec)) {
      auto cwd = bench::fs::read_symlink(proc.path() / "cwd", ec);
      if (!ec && cwd.string().starts_with(home.root.string())) ::kill(std::atoi(proc.path().filename().c_str()), SIGKILL);
    }
  }
};

std::string agent_of(const json::Value& v) {
  const auto* a = v.find("agent");
  const auto* id = a ? a->find("id") : nullptr;
  return id && id->is_string() ? id->as_string() : std::string();
}

std::string create_agent(Client& c, const Daemon& d, const std::string& name) {
  c.send(R"({"type":"create_agent","title":")" + name + R"(","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
         (d.home.root / name).string() + R"(","attachments":[]})");
  auto created = c.wait([](const json::Value& v) { return Client::type_of(v) == "agent_created" || Client::type_of(v) == "error"; });
  if (Client::type_of(created.message) != "agent_created") throw std::runtime_error("create_agent failed");
  return agent_of(created.message);
}

void send_message(Client& c, const std::string& agent, const std::string& text) {
  c.send(R"({"type":"send_agent_message","agent_id":")" + agent + R"(","text":")" + text + R"(","linked_notes":[],"files":[]})");
}

// Waits until the agent's transcript got a line holding `text`.
Received line_of(Client& c, const std::string& agent, std::string_view text, std::optional<json::Value>* line = nullptr) {
  return c.wait([&](const json::Value& v) {
    if (agent_of(v) != agent) return false;
    auto found = appended_line(v, text);
    if (found && line) *line = std::move(found);
    return found.has_value();
  });
}

// Runs one turn of the agent to its end: its result line's stamp.
long long turn(Client& c, const std::string& agent, const std::string& text) {
  send_message(c, agent, text);
  std::optional<json::Value> result;
  line_of(c, agent, R"("type":"result")", &result);
  return member_ns(*result, "fake_sent_ns");
}

void BM_IdleWatchChain(benchmark::State& state) {
  Daemon daemon;
  Client c(daemon.home.port);
  const auto a = create_agent(c, daemon, "watcher");
  std::vector<std::string> workers;
  for (int i = 0; i < kSenders; ++i) workers.push_back(create_agent(c, daemon, "worker" + std::to_string(i)));
  turn(c, a, "warm up");
  for (const auto& w : workers) turn(c, w, "warm up");
  std::vector<double> samples;
  int round = 0;
  for (auto _ : state) {
    const auto& b = workers[round % kSenders];
    const auto text = "task " + std::to_string(round++);
    send_message(c, b, text);
    line_of(c, b, "\"text\":\"" + text + "\"");
    c.send(R"({"type":"notify_when_agent_idle","from_agent_id":")" + a + R"(","agent_id":")" + b + "\"}");
    // B's result and A's delivered notice, in either order.
    std::optional<long long> result_sent, delivered_at;
    c.wait([&](const json::Value& v) {
      const auto who = agent_of(v);
      if (who == b)
        if (auto result = appended_line(v, R"("type":"result")")) result_sent = member_ns(*result, "fake_sent_ns");
      if (who == a && appended_line(v, "Finished its turn")) delivered_at = now_ns();
      if (Client::type_of(v) == "error") throw std::runtime_error("refused: " + json::to_compact(v));
      return result_sent && delivered_at;
    });
    line_of(c, a, R"("type":"result")");  // A's own turn ends before the next round
    const double ms = (*delivered_at - *result_sent) / 1e6;
    samples.push_back(ms);
    state.SetIterationTime(ms / 1e3);
  }
  report(state, samples);
}
BENCHMARK(BM_IdleWatchChain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

void BM_QueuedMessage(benchmark::State& state) {
  Daemon daemon;
  Client c(daemon.home.port);
  const auto b = create_agent(c, daemon, "receiver");
  std::vector<std::string> senders;
  for (int i = 0; i < kSenders; ++i) senders.push_back(create_agent(c, daemon, "sender" + std::to_string(i)));
  turn(c, b, "warm up");
  std::vector<double> samples;
  int round = 0;
  for (auto _ : state) {
    const auto& a = senders[round % kSenders];
    const auto busy = "busy " + std::to_string(round);
    const auto text = "note " + std::to_string(round++);
    send_message(c, b, busy);
    line_of(c, b, "\"text\":\"" + busy + "\"");
    c.send(R"({"type":"send_agent_from_agent","from_agent_id":")" + a + R"(","to_agent_id":")" + b + R"(","text":")" + text +
           "\"}");
    auto reply = c.wait([](const json::Value& v) {
      return Client::type_of(v) == "agent_message_delivered" || Client::type_of(v) == "error";
    });
    if (Client::type_of(reply.message) != "agent_message_delivered" || !reply.message.find("queued")->as_bool())
      throw std::runtime_error("not queued: " + json::to_compact(reply.message));
    std::optional<long long> result_sent, delivered_at;
    c.wait([&](const json::Value& v) {
      if (agent_of(v) != b) return false;
      if (auto result = appended_line(v, R"("type":"result")"); result && !result_sent)
        result_sent = member_ns(*result, "fake_sent_ns");
      if (appended_line(v, "\"text\":\"" + text + "\"")) delivered_at = now_ns();
      return result_sent && delivered_at;
    });
    line_of(c, b, R"("type":"result")");  // the delivered message's own turn ends
    const double ms = (*delivered_at - *result_sent) / 1e6;
    samples.push_back(ms);
    state.SetIterationTime(ms / 1e3);
  }
  report(state, samples);
}
BENCHMARK(BM_QueuedMessage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

}  // namespace

BENCHMARK_MAIN();
