// A daemon restart under live terminal sessions: N held sessions (a holder each, running
// /bin/sleep) are recorded in the data folder as a previous run leaves them; each iteration
// starts wendrod, times exec to its first "/health" answer, exec to its first WebSocket sign-in
// answered (an admin token's `auth_result`), exec to its first authorised "/metrics" answer
// (which waits until the sessions are re-attached, as a client's first session list does) and
// SIGTERM to its exit (the holders live on for the next iteration). Also the threads
// and memory (RSS, PSS) of the daemon a second after the sessions are attached, and of one of
// the holders, attached, once it has given back what the re-attach touched.
// The times are given as the median and the worst of the iterations. Every holder it starts
// ends with it, whatever ends it. Needs wendrod built beside this program's folder.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/admin_socket.hpp"
#include "bench/daemon_home.hpp"
#include "bench/process_memory.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/pty_holder/daemon_side/flows.hpp"
#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "daemon/pty_holder/terminal/pty_child.hpp"
#include "daemon/session/record.hpp"
#include "util/clock.hpp"
#include "util/platform/process/kill.hpp"

namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ph = wendro::daemon::pty_holder;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using wendro::bench::Home;
using wendro::bench::health_ok;

// True once an authorised GET /metrics answers 200: it waits for the held sessions' restore, so
// this is when a client's first session list is complete.
bool metrics_ok(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a = wendro::bench::loopback(port);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(64, 'b') +
                            "\r\nConnection: close\r\n\r\n";
    if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[256];
      auto n = ::read(fd, buf, sizeof buf);
      ok = n > 12 && std::string_view(buf, 12) == "HTTP/1.1 200";
    }
  }
  ::close(fd);
  return ok;
}

// True once a WebSocket sign-in with the admin token is answered.
bool signin_ok(unsigned short port) {
  try {
    wendro::bench::AdminSocket signed_in(port, "held-restart-bench");
    return true;
  } catch (const std::exception&) {
    return false;  // not accepting connections yet
  }
}

long status_field(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  return -1;
}

// Every holder the benchmark started, ended when it ends, also when the set-up fails half way
// (a launch that times out under load) or the run is interrupted: a holder outlives its daemon
// by design, so nothing else would end them.
class HeldHolders {
 public:
  HeldHolders(fs::path holders_dir, fs::path home) : dir_(std::move(holders_dir)) {
    std::snprintf(interrupt_dir.data(), interrupt_dir.size(), "%s/", dir_.c_str());
    std::snprintf(interrupt_home.data(), interrupt_home.size(), "%s", home.c_str());
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, on_interrupt);
  }
  ~HeldHolders() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    for (const auto& r : records)
      (void)wendro::platform::kill_process_if_same(static_cast<pid_t>(r.holder_pid), r.holder_started);
    // And any the records missed (a launch that broke off after its holder started).
    (void)ph::end_unowned_holders(dir_, {});
  }
  HeldHolders(const HeldHolders&) = delete;
  HeldHolders& operator=(const HeldHolders&) = delete;

  std::vector<ph::HolderRecord> records;

 private:
  // On an interrupt (Ctrl+C, a time-out's SIGTERM) the holders are found with system calls
  // alone, as a signal handler may: every process whose command line names the holders'
  // folder (the one being launched as well) is killed, and the home folder removed.
  static inline std::array<char, 4096> interrupt_dir{};
  static inline std::array<char, 4096> interrupt_home{};
  static bool names_folder(const char* text, std::size_t size, const char* folder) {
    const std::size_t n = std::strlen(folder);
    for (std::size_t i = 0; n > 0 && i + n <= size; ++i)
      if (std::memcmp(text + i, folder, n) == 0) return true;
    return false;
  }
  static void on_interrupt(int sig) {
    int proc = ::open("/proc", O_RDONLY | O_DIRECTORY);
    alignas(8) char entries[8192];
    char path[64], cmdline[8192];
    for (long got; proc >= 0 && (got = ::syscall(SYS_getdents64, proc, entries, sizeof entries)) > 0;) {
      for (long at = 0; at < got;) {
        auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
        at += entry->d_reclen;
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0 || pid == ::getpid()) continue;
        std::snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
        int fd = ::open(path, O_RDONLY);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, cmdline, sizeof cmdline);
        ::close(fd);
        if (n > 0 && names_folder(cmdline, static_cast<std::size_t>(n), interrupt_dir.data())) ::kill(pid, SIGKILL);
      }
    }
    if (proc >= 0) ::close(proc);
    if (interrupt_home[0] != '\0' && ::fork() == 0) {
      ::execl("/bin/rm", "rm", "-rf", "--", interrupt_home.data(), nullptr);
      ::_exit(127);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  fs::path dir_;
};

// Holders started as a daemon run starts them, and the rows that run leaves behind; each is in
// `held` as soon as it runs.
void record_held_sessions(const Home& home, int count, HeldHolders& held) {
  auto db = wendro::db::open_database(home.data() / "data.sqlite3");
  if (!db) throw std::runtime_error(db.error().to_string());
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  asio::thread_pool blocking(4);
  struct Stop {  // the loop ends also when a launch throws
    asio::executor_work_guard<asio::io_context::executor_type>& work;
    asio::io_context& io;
    std::thread& runner;
    ~Stop() {
      work.reset();
      io.stop();
      runner.join();
    }
  } stop{work, io, runner};
  for (int i = 0; i < count; ++i) {
    ph::TerminalStart start{.session_id = wendro::Uuid::v4(),
                            .program = "/bin/sleep",
                            .args = {"3600"},
                            .working_dir = "/",
                            .holders_dir = ph::holders_dir(home.data()),
                            .output = [](std::string, std::uint64_t) {},
                            .holder_program = ph::holder_executable(wendro::bench::daemon_path())};
    auto launched = asio::co_spawn(io, ph::launch_holder(std::move(start), blocking), asio::use_future).get();
    if (!launched) throw std::runtime_error(fmt::format("holder {} of {}: {}", i + 1, count, launched.error().to_string()));
    held.records.push_back(launched->record);
    launched->link.reset();  // the daemon that started it goes away
    wendro::db::SessionRow row;
    row.id = launched->record.session_id.to_string();
    row.working_dir = "/";
    if (!wendro::db::save_session(**db, row, {})) throw std::runtime_error("save_session");
    auto stored = launched->record;
    stored.command = "/bin/sleep";
    if (!wendro::db::save_pty_holder(**db, wendro::daemon::session::holder_row(stored)))
      throw std::runtime_error("save_pty_holder");
  }
}

// The CPU time the holders used so far, in clock ticks.
long long cpu_ticks(const std::vector<ph::HolderRecord>& holders) {
  long long total = 0;
  for (const auto& r : holders) {
    std::ifstream in("/proc/" + std::to_string(r.holder_pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');  // the name may hold spaces
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field && i <= 15; ++i) {
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    total += utime + stime;
  }
  return total;
}

// Waits until the holders together use less than 2 % of one CPU over half a second (at most a
// minute).
void wait_until_idle(const std::vector<ph::HolderRecord>& holders) {
  const long per_second = ::sysconf(_SC_CLK_TCK);
  const auto give_up = Clock::now() + 60s;
  for (auto before = cpu_ticks(holders); Clock::now() < give_up;) {
    std::this_thread::sleep_for(500ms);
    const auto now = cpu_ticks(holders);
    if ((now - before) * 100 < per_second) return;
    before = now;
  }
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// With WENDRO_BENCH_DAEMON_LOG set, marks the benchmark's own moments in the daemon's log, in
// its time format, so that a slow start can be read against the daemon's start-up phases.
void mark_in_log(std::string_view what) {
  const char* path = ::getenv("WENDRO_BENCH_DAEMON_LOG");
  if (!path) return;
  const auto now = std::chrono::system_clock::now();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1'000'000;
  std::ofstream(path, std::ios::app) << fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z bench: {}\n",
                                                    fmt::gmtime(std::chrono::system_clock::to_time_t(now)), micros, what);
}

void BM_RestartWithHeldSessions(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Home home("wendro-held-restart-bench");
  {  // one start leaves the identity and the schema behind
    pid_t pid = home.start();
    if (!home.wait_healthy(pid, 1ms)) return state.SkipWithError("the first start never answered /health");
    Home::stop(pid);
  }
  HeldHolders held(ph::holders_dir(home.data()), home.root);
  try {
    record_held_sessions(home, count, held);
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  // A holder re-contains its new child's process tree for its first seconds (each pass reads
  // every process of the machine, so with many new holders the passes take far longer than
  // their period): a daemon restart meets holders long past that, so the runs wait until the
  // holders are idle rather than time 200 holders' start-up work.
  if (count > 0) wait_until_idle(held.records);
  std::vector<double> health_ms, signin_ms, restored_ms, exit_ms;
  double threads = 0, rss = 0, pss = 0;
  double holder_threads = 0, holder_rss = 0, holder_pss = 0;
  for (auto _ : state) {
    mark_in_log("exec");
    auto t0 = Clock::now();
    pid_t pid = home.start();
    if (!home.wait_healthy(pid, 200us)) return state.SkipWithError("the daemon never answered /health");
    mark_in_log("/health answered");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    health_ms.push_back(ms_since(t0));
    while (!signin_ok(home.port)) {
      if (ms_since(t0) > 30'000) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return state.SkipWithError("no WebSocket sign-in was answered");
      }
      std::this_thread::sleep_for(200us);
    }
    signin_ms.push_back(ms_since(t0));
    while (!metrics_ok(home.port)) {
      if (ms_since(t0) > 30'000) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return state.SkipWithError("the held sessions were never restored");
      }
      std::this_thread::sleep_for(200us);
    }
    restored_ms.push_back(ms_since(t0));
    mark_in_log("restored");
    std::this_thread::sleep_for(1s);  // re-attached and settled
    threads = static_cast<double>(status_field(pid, "Threads:"));
    rss = static_cast<double>(status_field(pid, "VmRSS:"));
    pss = wendro::bench::pss_kib(pid).total;
    if (!held.records.empty()) {
      // One holder, attached and idle: a holder gives back what its re-attach touched a second
      // after it, so it is read once that is done, as an idle attached holder is measured.
      std::this_thread::sleep_for(1s);
      const auto holder = static_cast<pid_t>(held.records.front().holder_pid);
      holder_threads = static_cast<double>(status_field(holder, "Threads:"));
      holder_rss = static_cast<double>(status_field(holder, "VmRSS:"));
      holder_pss = wendro::bench::pss_kib(holder).total;
    }
    mark_in_log("SIGTERM");
    auto t1 = Clock::now();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    exit_ms.push_back(ms_since(t1));
    mark_in_log("exited");
  }
  state.counters["health_median_ms"] = median(health_ms);
  state.counters["health_max_ms"] = worst(health_ms);
  state.counters["signin_median_ms"] = median(signin_ms);
  state.counters["signin_max_ms"] = worst(signin_ms);
  state.counters["restored_median_ms"] = median(restored_ms);
  state.counters["restored_max_ms"] = worst(restored_ms);
  state.counters["exit_median_ms"] = median(exit_ms);
  state.counters["exit_max_ms"] = worst(exit_ms);
  state.counters["daemon_threads"] = threads;
  state.counters["daemon_rss_KiB"] = rss;
  state.counters["daemon_pss_KiB"] = pss;
  if (!held.records.empty()) {
    state.counters["holder_threads"] = holder_threads;
    state.counters["holder_rss_KiB"] = holder_rss;
    state.counters["holder_pss_KiB"] = holder_pss;
  }
}
BENCHMARK(BM_RestartWithHeldSessions)
    ->Arg(0)
    ->Arg(20)
    ->Arg(200)
    ->ArgName("sessions")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
