// A daemon restart under live terminal sessions: N held sessions (a holder each, running
// /bin/sleep) are recorded in the data folder as a previous run leaves them; each iteration
// starts wendrod, times exec to its first "/health" answer, exec to its first authorised
// "/metrics" answer (which waits until the sessions are re-attached, as a client's first
// session list does) and SIGTERM to its exit (the holders live on for the next iteration). Also the threads
// and memory (RSS, PSS) of the daemon with the sessions attached, and of one of the holders.
// Needs wendrod built beside this program's folder.
#include <signal.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/daemon_home.hpp"
#include "bench/process_memory.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/pty_holder/flows.hpp"
#include "daemon/pty_holder/launcher.hpp"
#include "daemon/pty_holder/pty_child.hpp"
#include "daemon/session/session_record.hpp"
#include "util/platform/process_kill.hpp"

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

long status_field(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  return -1;
}

// Holders started as a daemon run starts them, and the rows that run leaves behind.
std::vector<ph::HolderRecord> record_held_sessions(const Home& home, int count) {
  auto db = wendro::db::open_database(home.data() / "data.sqlite3");
  if (!db) throw std::runtime_error(db.error().to_string());
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  asio::thread_pool blocking(4);
  std::vector<ph::HolderRecord> records;
  for (int i = 0; i < count; ++i) {
    ph::TerminalStart start{.session_id = wendro::Uuid::v4(),
                            .program = "/bin/sleep",
                            .args = {"3600"},
                            .working_dir = "/",
                            .holders_dir = ph::holders_dir(home.data()),
                            .output = [](std::string, std::uint64_t) {},
                            .holder_program = ph::holder_executable(wendro::bench::daemon_path())};
    auto held = asio::co_spawn(io, ph::launch_holder(std::move(start), blocking), asio::use_future).get();
    if (!held) throw std::runtime_error(held.error().to_string());
    held->link.reset();  // the daemon that started it goes away
    wendro::db::SessionRow row;
    row.id = held->record.session_id.to_string();
    row.working_dir = "/";
    if (!wendro::db::save_session(**db, row, {})) throw std::runtime_error("save_session");
    auto stored = held->record;
    stored.command = "/bin/sleep";
    if (!wendro::db::save_pty_holder(**db, wendro::daemon::session::holder_row(stored)))
      throw std::runtime_error("save_pty_holder");
    records.push_back(held->record);
  }
  work.reset();
  io.stop();
  runner.join();
  return records;
}

void BM_RestartWithHeldSessions(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Home home("wendro-held-restart-bench");
  {  // one start leaves the identity and the schema behind
    pid_t pid = home.start();
    while (!health_ok(home.port)) std::this_thread::sleep_for(1ms);
    Home::stop(pid);
  }
  auto records = record_held_sessions(home, count);
  // A holder re-contains its new child's process tree for its first seconds (each pass reads
  // every process of the machine): a daemon restart meets holders long past that, so the runs
  // wait it out rather than time 200 holders' start-up work.
  if (count > 0) std::this_thread::sleep_for(ph::kContainPasses * ph::kContainEvery + 500ms);
  double exit_ms = 0, threads = 0, rss = 0, pss = 0, restored_ms = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    pid_t pid = home.start();
    while (!health_ok(home.port)) std::this_thread::sleep_for(200us);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    while (!metrics_ok(home.port)) std::this_thread::sleep_for(200us);
    restored_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::this_thread::sleep_for(1s);  // re-attached and settled
    threads = static_cast<double>(status_field(pid, "Threads:"));
    rss = static_cast<double>(status_field(pid, "VmRSS:"));
    pss = wendro::bench::pss_kib(pid).total;
    auto t1 = Clock::now();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    exit_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
  }
  state.counters["exec_to_restored_ms"] = restored_ms / static_cast<double>(state.iterations());
  state.counters["sigterm_to_exit_ms"] = exit_ms;
  state.counters["daemon_threads"] = threads;
  state.counters["daemon_rss_KiB"] = rss;
  state.counters["daemon_pss_KiB"] = pss;
  if (!records.empty()) {  // one holder, attached and idle
    const auto holder = static_cast<pid_t>(records.front().holder_pid);
    state.counters["holder_threads"] = static_cast<double>(status_field(holder, "Threads:"));
    state.counters["holder_rss_KiB"] = static_cast<double>(status_field(holder, "VmRSS:"));
    state.counters["holder_pss_KiB"] = wendro::bench::pss_kib(holder).total;
  }
  for (const auto& r : records)
    (void)wendro::platform::kill_process_if_same(static_cast<pid_t>(r.holder_pid), r.holder_started);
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
