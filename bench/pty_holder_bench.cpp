// Terminal output throughput and idle memory of the terminal holder, beside a bare
// pseudo-terminal and dtach, on the same 141.6 MB file in the same run:
// - bare: /bin/cat of the file in a pseudo-terminal, read from the master;
// - holder: /bin/cat in a holder's terminal (the holder's own program beside wendrod), read through the daemon's holder link
//   (frames over the holder's socket, UTF-8 decoded, handed to an output sink);
// - dtach: /bin/cat in a dtach session, read through an attached dtach client in a
//   pseudo-terminal of its own (dtach attaches only from a terminal).
// The time to open a terminal (a holder running /bin/sh) beside tmux opening a detached session.
// And the proportional set size (PSS) of an idle holder beside an idle dtach master, with its
// anonymous part.
// Needs wendrod built beside this program's folder, and dtach (Debian package "dtach"; its
// figures are left out when it is missing).
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/pty_holder/daemon_side/flows.hpp"
#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "bench/process_memory.hpp"
#include "util/clock.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/process/tree.hpp"
#include "util/platform/pty.hpp"

namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ph = wendro::daemon::pty_holder;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kFileBytes = 141'600'000;

fs::path daemon_path() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "daemon" / "wendrod"; }
// The program the daemon starts its holders as.
fs::path holder_path() { return ph::holder_executable(daemon_path()); }

const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "wendro-bench-XXXXXX").string();
    return fs::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

// Lines of 79 printable characters and a line end.
const fs::path& input_file() {
  static const fs::path file = [] {
    auto p = work_dir() / "output.txt";
    std::string line;
    for (int i = 0; i < 79; ++i) line.push_back(static_cast<char>('!' + i % 90));
    line.push_back('\n');
    std::ofstream out(p, std::ios::binary);
    for (std::size_t written = 0; written < kFileBytes; written += line.size()) out << line;
    return p;
  }();
  return file;
}

// Reads a terminal master to the end of its output; the byte count.
std::size_t drain(const wendro::platform::PtyMaster& master) {
  std::string buf(65536, '\0');
  std::size_t total = 0;
  for (;;) {
    auto n = wendro::platform::read_pty(master.fd(), buf);
    if (!n || *n == 0) return total;
    total += *n;
  }
}

void report(benchmark::State& state, std::size_t bytes, Clock::duration took) {
  double seconds = std::chrono::duration<double>(took).count();
  state.SetIterationTime(seconds);
  state.counters["MB_per_s"] = static_cast<double>(bytes) / seconds / 1e6;
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_BarePty(benchmark::State& state) {
  const auto& file = input_file();
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto pty = wendro::platform::spawn_in_pty({.program = "/bin/cat", .args = {file.string()}, .working_dir = "/"});
    if (!pty) return state.SkipWithError(pty.error().to_string().c_str());
    std::size_t bytes = drain(pty->master);
    (void)pty->child.wait();
    report(state, bytes, Clock::now() - t0);
  }
}

struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::thread_pool blocking{2};
  std::thread runner{[this] { io.run(); }};
  ~Runtime() {
    work.reset();
    io.stop();
    runner.join();
  }
};

void BM_Holder(benchmark::State& state) {
  const auto& file = input_file();
  Runtime rt;
  for (auto _ : state) {
    std::atomic<std::size_t> bytes = 0;
    ph::TerminalStart start{.session_id = wendro::Uuid::v4(),
                            .program = "/bin/cat",
                            .args = {file.string()},
                            .working_dir = "/",
                            .holders_dir = work_dir() / "holders",
                            .output = [&](std::string text, std::uint64_t) { bytes += text.size(); },
                            .holder_program = holder_path()};
    auto t0 = Clock::now();
    auto launched = asio::co_spawn(rt.io, ph::launch_holder(std::move(start), rt.blocking), asio::use_future).get();
    if (!launched) return state.SkipWithError(launched.error().to_string().c_str());
    launched->link->exit_status().wait();
    report(state, bytes.load(), Clock::now() - t0);
  }
}

// Opening a terminal, one after another: a holder started, reached and running /bin/sh (the
// spawn answered), then ended; beside tmux creating a detached session of /bin/sh.
void BM_OpenTerminal(benchmark::State& state) {
  Runtime rt;
  std::vector<ph::HolderRecord> opened;
  for (auto _ : state) {
    ph::TerminalStart start{.session_id = wendro::Uuid::v4(),
                            .program = "/bin/sh",
                            .working_dir = "/",
                            .holders_dir = work_dir() / "holders",
                            .output = [](std::string, std::uint64_t) {},
                            .holder_program = holder_path()};
    auto t0 = Clock::now();
    auto launched = asio::co_spawn(rt.io, ph::launch_holder(std::move(start), rt.blocking), asio::use_future).get();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!launched) return state.SkipWithError(launched.error().to_string().c_str());
    (void)launched->link->terminate(0s);
    launched->link->exit_status().wait_for(5s);
    opened.push_back(launched->record);
  }
  for (const auto& r : opened) (void)wendro::platform::kill_process_if_same(static_cast<pid_t>(r.holder_pid), r.holder_started);
}

void BM_TmuxNewSession(benchmark::State& state) {
  if (!fs::exists("/usr/bin/tmux")) return state.SkipWithError("tmux is not installed");
  const auto socket = (work_dir() / "tmux.sock").string();
  int n = 0;
  for (auto _ : state) {
    const auto name = fmt::format("s{}", n++);
    auto t0 = Clock::now();
    auto ran = wendro::platform::run(
        {.program = "/usr/bin/tmux",
         .args = {"-S", socket, "new-session", "-d", "-s", name, "/bin/sh"},
         .env = wendro::platform::Environment::inherited()}, "", 10s);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!ran || !ran->status.success()) return state.SkipWithError("tmux new-session failed");
    (void)wendro::platform::run({.program = "/usr/bin/tmux", .args = {"-S", socket, "kill-session", "-t", name}}, "", 10s);
  }
  (void)wendro::platform::run({.program = "/usr/bin/tmux", .args = {"-S", socket, "kill-server"}}, "", 10s);
}

bool have_dtach() { return fs::exists("/usr/bin/dtach"); }

void BM_Dtach(benchmark::State& state) {
  if (!have_dtach()) return state.SkipWithError("dtach is not installed (apt-get install dtach)");
  const auto& file = input_file();
  for (auto _ : state) {
    auto socket = work_dir() / "dtach.sock";
    fs::remove(socket);
    auto t0 = Clock::now();
    auto pty = wendro::platform::spawn_in_pty(
        {.program = "/usr/bin/dtach", .args = {"-c", socket.string(), "-E", "-z", "-r", "none", "/bin/cat", file.string()}, .working_dir = "/"});
    if (!pty) return state.SkipWithError(pty.error().to_string().c_str());
    std::size_t bytes = drain(pty->master);
    (void)pty->child.wait();
    report(state, bytes, Clock::now() - t0);
  }
}

using wendro::bench::find_dtach_master;
using wendro::bench::Pss;
using wendro::bench::pss_kib;

// PSS divides shared pages among the processes that map them, so idle holders (which all run
// the daemon's executable) and idle dtach masters are measured as groups of the same size; the
// figure is the mean per process.
void BM_IdlePss(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  Runtime rt;
  for (auto _ : state) {
    std::vector<ph::LaunchedHolder> holders;
    for (int i = 0; i < count; ++i) {
      ph::TerminalStart start{.session_id = wendro::Uuid::v4(),
                              .program = "/bin/sleep",
                              .args = {"600"},
                              .working_dir = "/",
                              .holders_dir = work_dir() / "holders",
                              .output = [](std::string, std::uint64_t) {},
                              .holder_program = holder_path()};
      auto launched = asio::co_spawn(rt.io, ph::launch_holder(std::move(start), rt.blocking), asio::use_future).get();
      if (!launched) return state.SkipWithError(launched.error().to_string().c_str());
      holders.push_back(std::move(*launched));
    }
    std::vector<pid_t> masters;
    if (have_dtach()) {
      for (int i = 0; i < count; ++i) {
        auto socket = work_dir() / fmt::format("idle-{}.sock", i);
        fs::remove(socket);
        (void)wendro::platform::run({.program = "/usr/bin/dtach", .args = {"-n", socket.string(), "/bin/sleep", "600"}}, "", 5s);
        if (pid_t master = find_dtach_master(socket)) masters.push_back(master);
      }
    }
    std::this_thread::sleep_for(1s);
    Pss holder_pss, dtach_pss;
    auto add = [](Pss& sum, Pss one) {
      sum.total += one.total;
      sum.anon += one.anon;
    };
    for (auto& h : holders) add(holder_pss, pss_kib(static_cast<pid_t>(h.record.holder_pid)));
    for (pid_t m : masters) add(dtach_pss, pss_kib(m));
    state.counters["holder_PSS_KiB"] = holder_pss.total / count;
    state.counters["holder_anon_KiB"] = holder_pss.anon / count;
    if (!masters.empty()) {
      state.counters["dtach_PSS_KiB"] = dtach_pss.total / static_cast<double>(masters.size());
      state.counters["dtach_anon_KiB"] = dtach_pss.anon / static_cast<double>(masters.size());
    }
    for (pid_t m : masters) wendro::platform::kill_process_tree(m);
    for (auto& h : holders) (void)h.link->terminate(2s);
    for (auto& h : holders) h.link->exit_status().wait_for(5s);
  }
}

}  // namespace

BENCHMARK(BM_BarePty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Holder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Dtach)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenTerminal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TmuxNewSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_IdlePss)->Arg(1)->Arg(10)->ArgName("processes")->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
}
