// How long a client waits to learn that the agent in a terminal session waits for it: the time
// from the output chunk that carries the prompt to the updated session record with
// `awaiting_input` reaching a subscriber of the session updates (what connections forward to
// clients as "session_updated"). Goal: under 2 s.
// - BM_PromptToAwaitingInput: the agent reports the prompt itself (a blocked status report);
//   only the watch's and the recorder's wake-ups lie between the two.
// - BM_QuietScreenToDone: an agent that only shows the busy hint; its stop becomes "done" after
//   the fixed 300 ms screen grace and the 1.5 s idle delay, which bound this path.
// Each runs a real held session around the terminal fixture and reports p50, p99 and max in
// milliseconds. Needs wendrod and term_fixture built beside this program's folder.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/session/terminal/held_create.hpp"
#include "daemon/session/session_kill.hpp"
#include "daemon/session/terminal/terminal_recorders.hpp"
#include "daemon/terminal_watch/idle_detector.hpp"
#include "daemon/terminal_watch/signal_recorder.hpp"
#include "util/base64.hpp"

namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ds = wendro::daemon::session;
namespace tw = wendro::daemon::terminal_watch;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "wendro-bench-XXXXXX").string();
    return fs::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

std::string hex_command(std::string_view bytes) {
  std::string out = "hex ";
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out + "\n";
}

// One held terminal session with its watch, the recorders and a client's subscription.
struct Rig {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::thread_pool blocking{2};
  std::thread runner{[this] { io.run(); }};
  std::shared_ptr<wendro::daemon::SessionManager> manager = std::make_shared<wendro::daemon::SessionManager>(
      std::make_shared<wendro::daemon::SessionCredentialIssuer>("t", "standalone"),
      wendro::daemon::Broadcast<wendro::json::Value>("events", 64));
  wendro::daemon::SessionManager& sessions = *manager;
  std::shared_ptr<ds::Session> session;

  // Wired as start-up wires them: the watches in the manager's seam, the recorders on the loop.
  Rig() {
    tw::plug_terminal_watches(sessions);
    ds::start_terminal_recorders(io.get_executor(), manager);
    tw::start_program_signal_recorder(io.get_executor(), manager);
    ds::HeldSessionStart start{.program = (build_dir() / "tests" / "fixtures" / "term_fixture").string(),
                               .working_dir = "/",
                               .holders_dir = work_dir() / "holders",
                               .holder_program = build_dir() / "daemon" / "wendrod"};
    auto created = asio::co_spawn(io, ds::create_held_session(sessions, std::move(start), blocking, nullptr),
                                  asio::use_future)
                       .get();
    if (!created) throw std::runtime_error(created.error().to_string());
    session = *created;
  }
  ~Rig() {
    asio::co_spawn(io, ds::kill_local_session(sessions, session->id(), blocking, nullptr), asio::use_future).get();
    session.reset();
    work.reset();
    io.stop();
    runner.join();
  }

  // Types the bytes' command; then spins until the chunk holding `marker` is published and
  // until the record satisfies `reached` with an update sent to the subscriber. The time from
  // the chunk to that update.
  template <class F>
  std::optional<Clock::duration> measure(std::string_view bytes, std::string_view marker, F reached) {
    auto output = session->output().output.subscribe();
    auto events = sessions.updates().subscribe();
    if (!sessions.send_pty_input(session->id(), hex_command(bytes))) return std::nullopt;
    std::optional<Clock::time_point> seen;
    for (auto limit = Clock::now() + 10s; Clock::now() < limit;) {
      while (!seen) {
        auto got = output.try_recv();
        if (!got.message) break;
        if (got.message->data.find(marker) != std::string::npos) seen = Clock::now();
      }
      if (!seen) continue;
      auto ev = events.try_recv();
      if (ev.message && reached(*ev.message)) return Clock::now() - *seen;
    }
    return std::nullopt;
  }
};

// The iteration's time, kept for the figures `finish` reports.
void report(benchmark::State& state, Clock::duration took, std::vector<double>& samples_ms) {
  const double seconds = std::chrono::duration<double>(took).count();
  state.SetIterationTime(seconds);
  samples_ms.push_back(seconds * 1e3);
}
// p50, p99 and max in milliseconds.
void finish(benchmark::State& state, std::vector<double> samples_ms) {
  if (samples_ms.empty()) return;
  std::sort(samples_ms.begin(), samples_ms.end());
  auto at = [&](double q) { return samples_ms[std::min(samples_ms.size() - 1, static_cast<std::size_t>(q * samples_ms.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = samples_ms.back();
}

void BM_PromptToAwaitingInput(benchmark::State& state) {
  Rig rig;
  int n = 0;
  std::vector<double> samples;
  for (auto _ : state) {
    const std::string prompt = fmt::format("prompt{}", n++);
    auto took = rig.measure("\x1b]7501;state=blocked:kind=question:msg=" + wendro::base64::encode(prompt) + "\x07",
                            "7501;state=blocked", [](const wendro::SessionInfo& i) { return i.awaiting_input; });
    if (!took) return state.SkipWithError("no awaiting_input update within 10 s");
    report(state, *took, samples);
    state.PauseTiming();
    rig.measure("\x1b]7501;state=working\x07", "7501;state=working",
                [](const wendro::SessionInfo& i) { return !i.awaiting_input; });
    state.ResumeTiming();
  }
  finish(state, std::move(samples));
}
BENCHMARK(BM_PromptToAwaitingInput)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_QuietScreenToDone(benchmark::State& state) {
  Rig rig;
  std::vector<double> samples;
  for (auto _ : state) {
    state.PauseTiming();
    rig.measure("\x1b[24;1HWorking (1s \xe2\x80\xa2 esc to interrupt)", "esc to interrupt",
                [](const wendro::SessionInfo& i) { return i.agent_working; });
    std::this_thread::sleep_for(900ms);  // a working period long enough for an idle report
    state.ResumeTiming();
    auto took = rig.measure("\x1b[2J\x1b[H> ", "\x1b[2J", [](const wendro::SessionInfo& i) { return i.agent_done; });
    if (!took) return state.SkipWithError("no agent_done update within 10 s");
    report(state, *took, samples);
  }
  finish(state, std::move(samples));
}
BENCHMARK(BM_QuietScreenToDone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
