// How long a client waits to learn that the agent in a terminal session waits for it: the time
// from the output chunk that carries the prompt to the updated session record with
// `awaiting_input` reaching a subscriber of the session updates (what connections forward to
// clients as "session_updated"). Goal: under 2 s.
// - BM_PromptToAwaitingInput: the agent reports the prompt itself (a blocked status report);
//   only the watch's and the recorder's wake-ups lie between the two.
// - BM_QuietScreenToDone: an agent that only shows the busy hint; its stop becomes "done" after
//   the fixed 300 ms screen grace and the 1.5 s idle delay, which bound this path.
// - BM_DoneReportToStoredNotification, BM_QuietScreenToStoredNotification: the same two stops
//   (the first as a status report of the finished turn) until the "agent_idle" notification is
//   in the store, through the relay and the notifier start-up wires (counter `event_ms`: until
//   the idle event reached the relay's channel).
// - BM_OutputCpuPerMB/0 and /1: the daemon side's CPU time (every thread of this process but
//   the one that waits) per MB while the fixture floods the terminal with 32 MiB, without a
//   watch (the output path alone: the holder's socket, the ring, the broadcast) and with one;
//   counter `cpu_ms_per_mb`. The watch's extra share is (with - without) / without.
// Each of the others runs a real held session around the terminal fixture and reports p50, p99
// and max in milliseconds. Needs wendrod and term_fixture built beside this program's folder.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/agent/turns/idle_notices.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/notifications.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/terminal/held_create.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session/terminal/recorders.hpp"
#include "daemon/terminal_watch/idle_detector.hpp"
#include "daemon/terminal_watch/signal_recorder.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"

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
  wendro::db::DatabaseHandle db;
  std::shared_ptr<tw::TerminalWatches> watches;

  // Wired as start-up wires them: the watches in the manager's seam, the recorders on the loop.
  // Without `watch`, the session has no idle watch: its output path alone.
  explicit Rig(bool watch = true) {
    if (watch) watches = tw::plug_terminal_watches(sessions);
    ds::start_terminal_recorders(io.get_executor(), manager);
    tw::start_program_signal_recorder(io.get_executor(), manager);
    static int stores = 0;
    db = wendro::db::open_database(work_dir() / fmt::format("store-{}.sqlite3", stores++)).value();
    if (watch)
      tw::relay_agent_idle_events(*watches, io.get_executor(),
                                  wendro::daemon::agent::agent_idle_notifier(db, &blocking, std::nullopt));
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

// Types the bytes' command; the times from the chunk holding `marker` to the idle event on the
// terminal's channel and to the "agent_idle" notification in the store.
struct StoredTimes {
  Clock::duration event, stored;
};
std::optional<StoredTimes> measure_stored(Rig& rig, std::string_view bytes, std::string_view marker) {
  auto output = rig.session->output().output.subscribe();
  auto events = rig.watches->agent_idle_events().subscribe();
  // Counted, not dated: an earlier turn's notice may share the millisecond this one starts in.
  auto before = wendro::db::load_notifications_since(*rig.db, 0);
  if (!before) return std::nullopt;
  if (!rig.sessions.send_pty_input(rig.session->id(), hex_command(bytes))) return std::nullopt;
  std::optional<Clock::time_point> seen, event;
  for (auto limit = Clock::now() + 10s; Clock::now() < limit;) {
    while (!seen) {
      auto got = output.try_recv();
      if (!got.message) break;
      if (got.message->data.find(marker) != std::string::npos) seen = Clock::now();
    }
    if (!seen) continue;
    if (!event && events.try_recv().message) event = Clock::now();
    auto stored = wendro::db::load_notifications_since(*rig.db, 0);
    if (stored && stored->size() > before->size() && stored->back().kind == "agent_idle") {
      if (!event) event = Clock::now();
      return StoredTimes{*event - *seen, Clock::now() - *seen};
    }
    std::this_thread::sleep_for(200us);  // the store is read, not spun on
  }
  return std::nullopt;
}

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

// p50, p99 and max of the event's times, as counters named after `prefix`.
void finish_extra(benchmark::State& state, std::vector<double> samples_ms, const std::string& prefix) {
  if (samples_ms.empty()) return;
  std::sort(samples_ms.begin(), samples_ms.end());
  auto at = [&](double q) { return samples_ms[std::min(samples_ms.size() - 1, static_cast<std::size_t>(q * samples_ms.size()))]; };
  state.counters[prefix + "_p50_ms"] = at(0.50);
  state.counters[prefix + "_p99_ms"] = at(0.99);
  state.counters[prefix + "_max_ms"] = samples_ms.back();
}

void BM_DoneReportToStoredNotification(benchmark::State& state) {
  Rig rig;
  int n = 0;
  std::vector<double> samples, events;
  for (auto _ : state) {
    state.PauseTiming();
    rig.measure("\x1b]7501;state=working\x07", "7501;state=working",
                [](const wendro::SessionInfo& i) { return !i.agent_done; });
    state.ResumeTiming();
    const std::string msg = wendro::base64::encode(fmt::format("finished {}", n++));
    auto took = measure_stored(rig, "\x1b]7501;state=done:msg=" + msg + "\x07", "7501;state=done");
    if (!took) return state.SkipWithError("no stored agent_idle notification within 10 s");
    report(state, took->stored, samples);
    events.push_back(std::chrono::duration<double, std::milli>(took->event).count());
  }
  finish(state, std::move(samples));
  finish_extra(state, std::move(events), "event");
}
BENCHMARK(BM_DoneReportToStoredNotification)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_QuietScreenToStoredNotification(benchmark::State& state) {
  Rig rig;
  std::vector<double> samples, events;
  for (auto _ : state) {
    state.PauseTiming();
    rig.measure("\x1b[24;1HWorking (1s \xe2\x80\xa2 esc to interrupt)", "esc to interrupt",
                [](const wendro::SessionInfo& i) { return i.agent_working; });
    std::this_thread::sleep_for(900ms);  // a working period long enough for an idle report
    state.ResumeTiming();
    auto took = measure_stored(rig, "\x1b[2J\x1b[H> ", "\x1b[2J");
    if (!took) return state.SkipWithError("no stored agent_idle notification within 10 s");
    report(state, took->stored, samples);
    events.push_back(std::chrono::duration<double, std::milli>(took->event).count());
  }
  finish(state, std::move(samples));
  finish_extra(state, std::move(events), "event");
}
BENCHMARK(BM_QuietScreenToStoredNotification)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// CPU seconds of this process and of the calling thread.
double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

void BM_OutputCpuPerMB(benchmark::State& state) {
  // A fresh session each time: a held session's holder keeps at most its ring of output that
  // no reader took, and nothing here takes it.
  constexpr long kBytes = 32l << 20;
  double cpu = 0;
  long bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Rig rig(state.range(0) != 0);
    std::this_thread::sleep_for(200ms);  // the banner and the start-up's own output settle
    state.ResumeTiming();
    const auto start_seq = rig.session->output().output_seq->load();
    const double process0 = cpu_seconds(RUSAGE_SELF), waiter0 = cpu_seconds(RUSAGE_THREAD);
    if (!rig.sessions.send_pty_input(rig.session->id(), fmt::format("flood {}\n", kBytes)))
      return state.SkipWithError("input refused");
    // Done once the chunks stop for 300 ms; the wait sleeps, so it costs next to nothing.
    auto seq = start_seq;
    auto still_since = Clock::now();
    for (auto limit = Clock::now() + 60s; Clock::now() < limit;) {
      std::this_thread::sleep_for(5ms);
      const auto now_seq = rig.session->output().output_seq->load();
      if (now_seq != seq) {
        seq = now_seq;
        still_since = Clock::now();
      } else if (seq != start_seq && Clock::now() - still_since > 300ms) {
        break;
      }
    }
    if (seq == start_seq) return state.SkipWithError("no output within 60 s");
    cpu += (cpu_seconds(RUSAGE_SELF) - process0) - (cpu_seconds(RUSAGE_THREAD) - waiter0);
    bytes += kBytes;
  }
  state.counters["cpu_ms_per_mb"] = cpu * 1e3 / (static_cast<double>(bytes) / (1 << 20));
  state.counters["watch"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_OutputCpuPerMB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
