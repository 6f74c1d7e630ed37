// How many output lines a second a durable agent's capture takes in (each line stored in the
// transcript, the agent's activity following it, the line sent to clients), through the real
// daemon with the fake agent as the Claude program. Each turn the agent writes N assistant
// lines at a set rate (groups of lines every 10 ms; 0: as fast as it can), stamping the
// monotonic clock before the first and after the last:
//
//   rate      the rate asked for, lines/s          emitted   lines/s the agent actually wrote
//   captured  lines/s from the first line written until the client saw the turn's result
//   lag       from the last line written until the client saw the result (the capture's backlog)
//   stored    distinct lines of those written the client saw stored; lost: "lost frames" warnings
//   resent    times the client fell behind the agent events and got the whole transcript again
//
// The knee is the rate at which the lag stops being small beside the turn, or frames are lost.
// Then the history cost (F8) at the transcript the runs left: `open_agent` until its
// `agent_history` answer, and a one-line turn from `send_agent_message` until its result, each
// p50, p99 and max in milliseconds, once with the first ~1k lines and once at the end.
//
//   bench_agent_capture_bench [lines per turn at the top rates, default 40000]
//
// Needs wendrod and the fake agent built beside the benchmark's folder (tests/fixtures).

#include <fstream>

#include "bench/agent_bench_client.hpp"
#include "bench/agent_turn_tally.hpp"
#include "util/json/writer.hpp"

namespace {
using namespace wendro;
using namespace wendro::bench::agents;

// The daemon's warning when this connection fell behind its agent events and is sent the opened
// agent's whole transcript again.
constexpr std::string_view kResent = "restoring opened agents";

struct Rate {
  int per_second;  // 0: no pause between lines
  int lines;
};

std::string burst_prompt(const Rate& r) { return "burst-" + std::to_string(r.per_second); }

// The script of every burst: its stamps around the lines, groups of lines every 10 ms.
void write_script(const bench::fs::path& script, const bench::fs::path& stamps, const std::vector<Rate>& rates) {
  std::ofstream out(script);
  for (const auto& r : rates) {
    const std::string trigger = "~" + burst_prompt(r);
    const int group = r.per_second > 0 ? std::max(1, r.per_second / 100) : r.lines;
    out << trigger << " stamp " << stamps.string() << "\n";
    for (int i = 0; i < r.lines; ++i) {
      out << trigger << " out {\"type\":\"assistant\",\"message\":{\"id\":\"m" << r.per_second << "-" << i
          << "\",\"content\":[{\"type\":\"text\",\"text\":\"cap-" << r.per_second << "-" << i << "\"}]}}\n";
      if ((i + 1) % group == 0 && r.per_second > 0) out << trigger << " sleep 10\n";
    }
    out << trigger << " stamp " << stamps.string() << "\n" << trigger << " reply\n";
  }
  out << "~ping reply\n";
}

std::vector<long long> read_stamps(const bench::fs::path& file) {
  std::ifstream in(file);
  std::vector<long long> out;
  for (long long v; in >> v;) out.push_back(v);
  return out;
}

std::size_t count_lines(const bench::fs::path& file, std::string_view text) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

std::string agent_of(const json::Value& v) {
  const auto* a = v.find("agent");
  const auto* id = a ? a->find("id") : nullptr;
  if (id && id->is_string()) return id->as_string();
  const auto* direct = v.find("agent_id");
  return direct && direct->is_string() ? direct->as_string() : std::string();
}

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
};
Figures figures(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
  return {at(0.5), at(0.99), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int top = argc > 1 ? std::atoi(argv[1]) : 40000;
  const std::vector<Rate> rates = {{1000, 1000}, {5000, 10000}, {20000, top}, {50000, top}, {100000, top}, {0, top}};
  bench::Home home("agent-capture-bench");
  const auto script = home.root / "agent-script";
  const auto stamps = home.root / "stamps";
  const auto daemon_log = home.root / "daemon.log";
  write_script(script, stamps, rates);
  std::ofstream(home.root / "config" / "wendro" / "config.toml", std::ios::app)
      << "\n[agents.claude]\nbin = \"" << agent_path() << "\"\n";
  ::setenv("WENDRO_BENCH_DAEMON_LOG", daemon_log.c_str(), 1);
  const pid_t pid = home.start([&] {
    ::setenv("FAKE_AGENT_SCRIPT", script.c_str(), 1);
    ::setenv("FAKE_AGENT_STAMP", "1", 1);
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
  });
  for (int i = 0; i < 400 && !bench::health_ok(home.port); ++i) std::this_thread::sleep_for(10ms);

  int status = 0;
  try {
    Client c(home.port);
    c.send(R"({"type":"create_agent","title":"capture","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
           (home.root / "work").string() + R"(","attachments":[]})");
    auto created = c.wait([](const json::Value& v) { return Client::type_of(v) == "agent_created" || Client::type_of(v) == "error"; });
    if (Client::type_of(created.message) != "agent_created")
      throw std::runtime_error("create_agent failed: " + json::to_compact(created.message));
    const std::string agent = agent_of(created.message);
    auto send = [&](const std::string& text) {
      c.send(R"({"type":"send_agent_message","agent_id":")" + agent + R"(","text":")" + text + R"(","linked_notes":[],"files":[]})");
    };
    // Sends the text and counts the stored lines holding `marker` until the turn's result. A
    // connection that falls behind its agent events is sent the opened agent's whole transcript
    // again; the tally counts that resend as the truth, not as more appends.
    int turns = 0;
    auto turn = [&](const std::string& text, const std::string& marker) {
      // Each turn's text is unique, so that its own user entry marks where its result may come.
      const std::string sent = "turn " + std::to_string(++turns) + " " + text;
      send(sent);
      TurnTally tally(sent, marker);
      auto end = c.wait([&](const json::Value& v) {
        if (Client::type_of(v) == "error") throw std::runtime_error("refused: " + json::to_compact(v));
        if (Client::type_of(v) != "agent_history" || agent_of(v) != agent) return false;
        return tally.feed(v);
      });
      return std::pair{end.at_ns, tally.seen()};
    };
    auto history_cost = [&](const char* when) {
      std::vector<double> open_ms, turn_ms;
      for (int i = 0; i < 20; ++i) {
        const auto sent = now_ns();
        c.send(R"({"type":"open_agent","agent_id":")" + agent + R"("})");
        auto got = c.wait([&](const json::Value& v) { return Client::type_of(v) == "agent_history" && agent_of(v) == agent; });
        open_ms.push_back((got.at_ns - sent) / 1e6);
        const auto asked = now_ns();
        auto [done, seen] = turn("ping", "");
        turn_ms.push_back((done - asked) / 1e6);
      }
      const auto o = figures(open_ms), t = figures(turn_ms);
      std::printf("history %-6s open_agent p50 %7.2f p99 %7.2f max %7.2f ms   one-line turn p50 %7.2f p99 %7.2f max %7.2f ms\n",
                  when, o.p50, o.p99, o.max, t.p50, t.p99, t.max);
    };

    turn("warm up", "");
    std::printf("%-8s %7s %12s %12s %10s %9s %6s %7s\n", "rate", "lines", "emitted/s", "captured/s", "lag ms", "stored", "lost",
                "resent");
    bool first = true;
    for (const auto& r : rates) {
      bench::fs::remove(stamps);
      const auto lost_before = count_lines(daemon_log, "lost frames");
      const auto resent_before = count_lines(daemon_log, kResent);
      auto [seen_at, stored] = turn(burst_prompt(r), "cap-" + std::to_string(r.per_second) + "-");
      const auto st = read_stamps(stamps);
      if (st.size() < 2) throw std::runtime_error("the agent left no stamps");
      const double emit_s = (st[1] - st[0]) / 1e9, total_s = (seen_at - st[0]) / 1e9;
      std::printf("%-8s %7d %12.0f %12.0f %10.1f %9zu %6zu %7zu\n", r.per_second ? std::to_string(r.per_second).c_str() : "max",
                  r.lines, r.lines / emit_s, r.lines / total_s, (seen_at - st[1]) / 1e6, stored,
                  count_lines(daemon_log, "lost frames") - lost_before, count_lines(daemon_log, kResent) - resent_before);
      std::fflush(stdout);
      if (first) history_cost("~1k");
      first = false;
    }
    history_cost("end");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agent capture bench: %s\n", e.what());
    status = 1;
  }
  bench::Home::stop(pid);
  std::error_code ec;
  for (const auto& proc : bench::fs::directory_iterator("/proc", ec)) {
    auto cwd = bench::fs::read_symlink(proc.path() / "cwd", ec);
    if (!ec && cwd.string().starts_with(home.root.string())) ::kill(std::atoi(proc.path().filename().c_str()), SIGKILL);
  }
  return status;
}
