// How fast a session team's messages and results travel, through the real daemon (a copy of it
// beside the client, as `wendro team mcp` must be) with the fake agent as every member:
//
//   BM_LeaderBroadcast: the leader's `relay_team_message` to five headless workers; from the
//     request until the delivery report (every worker's prompt written), and until the last
//     worker's program read its prompt (the fake agent stamps each turn it starts).
//   BM_HandoffWakeup:   a `handoff` waits on one connection while another reports the worker's
//     result; from the report until the waiting connection has its `handoff_result`.
//
// Each reports p50, p99 and max in milliseconds. Needs wendrod, wendro and the fake agent built
// beside the benchmark's folder.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "bench/agent_bench_client.hpp"
#include "util/json/writer.hpp"
#include "util/version.hpp"

namespace {
using namespace wendro;
using namespace wendro::bench::agents;

constexpr int kWorkers = 5;

std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }

struct Daemon {
  bench::Home home{"team-fanout-bench"};
  bench::fs::path stamps = home.root / "stamps", records = home.root / "records";
  pid_t pid = 0;
  Daemon() {
    const auto built = bench::daemon_path();
    const auto bin = home.root / "bin";
    bench::fs::create_directories(bin);
    bench::fs::copy_file(built, bin / "wendrod");
    // The client's `team` commands are not built yet: a stand-in answers the daemon's two checks
    // (the version, `team mcp --help`) and hands the rest to the client.
    const auto client = built.parent_path().parent_path() / "client" / "wendro";
    std::ofstream(bin / "wendro") << "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'wendro " << kVersion
                                  << "'; exit 0; fi\nif [ \"$1 $2 $3\" = 'team mcp --help' ]; then exit 0; fi\nexec '"
                                  << client.string() << "' \"$@\"\n";
    bench::fs::permissions(bin / "wendro", bench::fs::perms::owner_all | bench::fs::perms::group_read |
                                               bench::fs::perms::group_exec | bench::fs::perms::others_read |
                                               bench::fs::perms::others_exec);
    std::ofstream(home.root / "config" / "wendro" / "config.toml", std::ios::app)
        << "\n[agents.claude]\nbin = \"" << agent_path() << "\"\n";
    // The record comes first: once a turn is stamped, its record is there.
    std::ofstream(home.root / "agent-script") << "* record " << records.string() << "\n* stamp " << stamps.string()
                                              << "\n* reply\n";
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setenv("HOME", home.root.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home.root / "data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home.root / "config").c_str(), 1);
      ::setenv("FAKE_AGENT_SCRIPT", (home.root / "agent-script").c_str(), 1);
      ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
      ::execl((bin / "wendrod").c_str(), "wendrod", nullptr);
      ::_exit(127);
    }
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
  std::vector<long long> stamped() const {
    std::vector<long long> out;
    std::ifstream in(stamps);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(std::stoll(line));
    return out;
  }
  // The session of the newest recorded turn.
  std::string last_session() const {
    std::ifstream in(records);
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    auto v = json::parse(last);
    if (!v) throw std::runtime_error("no recorded turn");
    return str(v->find("env")->find("ZAPH_SESSION_ID"));
  }
  // Waits until `count` turns were stamped; their stamps.
  std::vector<long long> wait_stamps(std::size_t count) const {
    for (int i = 0; i < 30000; ++i) {
      auto got = stamped();
      if (got.size() >= count) return got;
      std::this_thread::sleep_for(1ms);
    }
    throw std::runtime_error("the agents did not start their turns");
  }
};

Received reply_of(Client& c, std::initializer_list<std::string_view> types) {
  auto got = c.wait([&](const json::Value& v) {
    const auto t = Client::type_of(v);
    return t == "error" || std::find(types.begin(), types.end(), t) != types.end();
  });
  if (Client::type_of(got.message) == "error") throw std::runtime_error("refused: " + json::to_compact(got.message));
  return got;
}

struct Team {
  std::string id, leader;
};

Team make_team(Client& c, const Daemon& d) {
  bench::fs::create_directories(d.home.root / "repo");
  c.send(R"({"type":"create_team","name":"bench","working_dir":")" + (d.home.root / "repo").string() + "\"}");
  auto created = reply_of(c, {"team_created"});
  return {str(created.message.find("team")->find("id")), str(created.message.find("leader_session")->find("id"))};
}

void BM_LeaderBroadcast(benchmark::State& state) {
  Daemon daemon;
  Client c(daemon.home.port);
  const auto team = make_team(c, daemon);
  for (int i = 0; i < kWorkers; ++i) {
    c.send(R"({"type":"assign","team_id":")" + team.id + R"(","prompt":"warm up"})");
    reply_of(c, {"worker_assigned"});
  }
  auto seen = daemon.wait_stamps(kWorkers).size();
  std::vector<double> replies, reads;
  int round = 0;
  for (auto _ : state) {
    const auto sent = now_ns();
    c.send(R"({"type":"relay_team_message","team_id":")" + team.id + R"(","from_session_id":")" + team.leader +
           R"(","payload":"round )" + std::to_string(round++) + "\"}");
    auto delivery = reply_of(c, {"team_message_delivery"});
    auto stamps = daemon.wait_stamps(seen + kWorkers);
    const auto last = *std::max_element(stamps.begin() + static_cast<std::ptrdiff_t>(seen), stamps.end());
    seen = stamps.size();
    replies.push_back((delivery.at_ns - sent) / 1e6);
    reads.push_back((last - sent) / 1e6);
    state.SetIterationTime(replies.back() / 1e3);
  }
  report(state, replies, "reply_");
  report(state, reads, "last_read_");
}
BENCHMARK(BM_LeaderBroadcast)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_HandoffWakeup(benchmark::State& state) {
  Daemon daemon;
  Client lead(daemon.home.port), worker(daemon.home.port);
  const auto team = make_team(lead, daemon);
  std::vector<double> samples;
  std::size_t seen = 0;
  for (auto _ : state) {
    lead.send(R"({"type":"handoff","team_id":")" + team.id + R"(","prompt":"work","timeout_ms":60000})");
    // Once the new worker's program read its prompt, it reports (its record names its session).
    seen = daemon.wait_stamps(seen + 1).size();
    const auto id = daemon.last_session();
    const auto reported = now_ns();
    worker.send(R"({"type":"report_worker_result","team_id":")" + team.id + R"(","worker_session_id":")" + id +
                R"(","success":true,"result":"done"})");
    auto result = reply_of(lead, {"handoff_result"});
    if (!result.message.find("completed")->as_bool()) throw std::runtime_error("hand-off not completed");
    reply_of(worker, {"worker_result_received"});
    samples.push_back((result.at_ns - reported) / 1e6);
    state.SetIterationTime(samples.back() / 1e3);
  }
  report(state, samples);
}
BENCHMARK(BM_HandoffWakeup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
