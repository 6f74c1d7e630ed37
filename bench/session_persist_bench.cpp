// Session output persistence under load, and the memory of an idle terminal session.
//
// BM_Persist: 100 terminal sessions of the session manager each publish 64 KiB of output per
// second (a 656-byte chunk every 10 ms) into their output streams, starting 10 ms apart (or, with
// in_step, all at once, so that every session's worker wakes in the same instant); each session's persistence
// worker stores it; a reader loads one session's recent stored output every 100 ms, and a
// request handler renames a session every 20 ms. Reported: the workers' store commits (write-lock
// holds) per second, the p99 and largest wait for a database lock, the p99 and longest of the
// request handler's writes (lock wait plus its own short write), stored bytes per second, and
// failures (bytes published but never stored).
//
// BM_IdleSession: N idle terminal sessions (a shell-less /bin/sleep) created through the manager
// inside holders. Per session: the daemon's share (growth of this process's PSS over the N
// sessions, divided by N) and the holder's PSS; beside them, in the same run, a dtach master's
// PSS (Debian package "dtach") and a tmux server's PSS divided by its sessions.
// Needs wendrod built beside this program's folder.
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/terminal/held_create.hpp"
#include "daemon/session/output/persist.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session/record.hpp"
#include "util/clock.hpp"
#include "util/platform/process/process.hpp"
#include "bench/process_memory.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/process/tree.hpp"
#include "util/platform/programs/lookup.hpp"

namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ws = wendro::daemon::session;
using wendro::daemon::SessionManager;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

fs::path daemon_path() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "daemon" / "wendrod"; }

const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "wendro-session-bench-XXXXXX").string();
    return fs::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

std::unique_ptr<SessionManager> new_manager(wendro::db::DatabaseHandle db) {
  return std::make_unique<SessionManager>(std::make_shared<wendro::daemon::SessionCredentialIssuer>("t", "standalone"),
                                          wendro::daemon::Broadcast<wendro::json::Value>("events", 64),
                                          ws::SessionSettings{.db = std::move(db),
                                                              .holders_dir = wendro::daemon::pty_holder::holders_dir(work_dir()),
                                                              .holder_program = daemon_path()});
}

// Every wait for a database lock, from the lock's own observer.
struct LockWaits {
  std::mutex mutex;
  std::vector<std::chrono::nanoseconds> waits;
  std::atomic<std::uint64_t> count{0};
  static void observe(void* self, std::chrono::nanoseconds waited) {
    auto* w = static_cast<LockWaits*>(self);
    w->count.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(w->mutex);
    w->waits.push_back(waited);
  }
};

void BM_Persist(benchmark::State& state) {
  constexpr int kSessions = 100;
  constexpr std::size_t kChunk = 656;  // every 10 ms: 65,600 bytes a second
  constexpr auto kTick = 10ms;
  const auto duration = std::chrono::seconds(state.range(0));
  const bool in_step = state.range(1) != 0;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  asio::thread_pool blocking(4);
  std::thread runner([&] { io.run(); });
  for (auto _ : state) {
    auto path = work_dir() / fmt::format("persist-{}.sqlite3", ::getpid());
    fs::remove(path);
    auto opened = wendro::db::open_database(path);
    if (!opened) return state.SkipWithError(opened.error().to_string().c_str());
    wendro::db::DatabaseHandle db = std::move(*opened);
    LockWaits writer_waits, reader_waits;
    db->writer().set_wait_observer(&LockWaits::observe, &writer_waits);
    db->reader().set_wait_observer(&LockWaits::observe, &reader_waits);
    auto manager = new_manager(db);

    // Sessions made as creation makes them, minus the child: record, row, persistence.
    std::vector<std::shared_ptr<ws::Session>> sessions;
    for (int i = 0; i < kSessions; ++i) {
      ws::SessionState st;
      st.info.id = wendro::Uuid::v4();
      st.info.mode = wendro::SessionMode::Pty;
      st.info.working_dir = "/";
      st.info.created_at = st.info.last_active = wendro::Timestamp::now();
      auto s = std::make_shared<ws::Session>(std::move(st));
      auto pending = std::make_shared<wendro::db::SharedPendingOutput>();
      pending->buffer.coalesce = true;
      auto wake = std::make_shared<ws::WakeSignal>();
      {
        std::lock_guard lock(s->output().ring->mutex);
        ws::attach_output_persistence(s->output().ring->ring,
                                      {.pending = pending, .wake = wake, .session_id = s->id().to_string()});
      }
      (void)wendro::db::save_session(*db, ws::session_row_from_info(s->info()), {});
      s->with_state([&](ws::SessionState& st) {
        st.persist_worker = std::make_shared<ws::OutputPersistWorker>(s->id().to_string(), pending, wake, db, io.get_executor(), blocking);
      });
      manager->insert_session(s);
      sessions.push_back(s);
    }
    writer_waits.count = 0;
    {
      std::lock_guard lock(writer_waits.mutex);
      writer_waits.waits.clear();
    }

    std::atomic<bool> stop = false;
    std::atomic<std::uint64_t> published = 0;
    const std::string chunk(kChunk, 'x');
    std::vector<std::thread> producers;
    constexpr int kProducers = 4;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&, p] {
        const auto begin = Clock::now();
        auto next = begin;
        while (!stop) {
          for (int i = p; i < kSessions; i += kProducers) {
            // Sessions do not start in step: session i begins i * 10 ms in (unless every session
            // is run in step), so their 64 KiB wake-ups spread over the second.
            if (!in_step && next < begin + i * kTick) continue;
            ws::publish_output_chunk(sessions[static_cast<std::size_t>(i)]->output(), chunk);
            published += kChunk;
          }
          next += kTick;
          std::this_thread::sleep_until(next);
        }
      });
    // A request handler's small write every 20 ms: how long the store's other writers wait
    // while the workers write.
    std::vector<std::chrono::nanoseconds> request_writes;
    std::atomic<std::uint64_t> request_failures = 0;
    std::thread requester([&] {
      for (std::size_t i = 0; !stop; ++i) {
        const auto began = Clock::now();
        auto ok = wendro::db::set_session_name(*db, sessions[i % kSessions]->id().to_string(), fmt::format("n{}", i),
                                               wendro::Timestamp::now());
        request_writes.push_back(Clock::now() - began);
        if (!ok) ++request_failures;
        std::this_thread::sleep_for(20ms);
      }
    });
    std::atomic<std::uint64_t> reads = 0, read_failures = 0;
    std::thread reader([&] {
      for (std::size_t i = 0; !stop; ++i) {
        auto rows = wendro::db::load_session_output(*db, sessions[i % kSessions]->id().to_string(), 200);
        ++(rows ? reads : read_failures);
        std::this_thread::sleep_for(100ms);
      }
    });
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(duration);
    stop = true;
    for (auto& t : producers) t.join();
    reader.join();
    requester.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto commits = writer_waits.count.load() - request_writes.size();

    // What is still pending goes to the store at the workers' next wake-up (within 30 s).
    std::uint64_t stored = 0;
    for (auto end = Clock::now() + 40s; Clock::now() < end; std::this_thread::sleep_for(500ms)) {
      stored = 0;
      for (auto& s : sessions) {
        auto rows = wendro::db::load_session_output(*db, s->id().to_string(), -1);
        if (rows)
          for (auto& r : *rows) stored += r.size();
      }
      if (stored >= published) break;
    }

    std::vector<std::chrono::nanoseconds> waits;
    {
      std::lock_guard lw(writer_waits.mutex), lr(reader_waits.mutex);
      waits = writer_waits.waits;
      waits.insert(waits.end(), reader_waits.waits.begin(), reader_waits.waits.end());
    }
    std::sort(waits.begin(), waits.end());
    auto ms = [](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); };
    state.counters["commits_per_s"] = static_cast<double>(commits) / seconds;
    state.counters["lock_wait_p99_ms"] = waits.empty() ? 0 : ms(waits[waits.size() * 99 / 100]);
    state.counters["lock_wait_max_ms"] = waits.empty() ? 0 : ms(waits.back());
    std::sort(request_writes.begin(), request_writes.end());
    state.counters["request_write_p99_ms"] = request_writes.empty() ? 0 : ms(request_writes[request_writes.size() * 99 / 100]);
    state.counters["request_write_max_ms"] = request_writes.empty() ? 0 : ms(request_writes.back());
    state.counters["request_failures"] = static_cast<double>(request_failures);
    state.counters["published_MiB_per_s"] = static_cast<double>(published) / seconds / 1048576.0;
    state.counters["stored_MiB_per_s"] = static_cast<double>(stored) / seconds / 1048576.0;
    state.counters["unstored_bytes"] = static_cast<double>(published > stored ? published - stored : 0);
    state.counters["reads"] = static_cast<double>(reads);
    state.counters["read_failures"] = static_cast<double>(read_failures);
    db->writer().set_wait_observer(nullptr, nullptr);
    db->reader().set_wait_observer(nullptr, nullptr);
    sessions.clear();
    manager.reset();
  }
  work.reset();
  runner.join();
}

using wendro::bench::find_dtach_master;
using wendro::bench::Pss;
using wendro::bench::pss_kib;

std::string run_text(const fs::path& program, std::vector<std::string> args) {
  auto r = wendro::platform::run({.program = program, .args = std::move(args)}, "", 10s);
  return r ? r->out : std::string();
}

void BM_IdleSession(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  asio::thread_pool blocking(2);
  std::thread runner([&] { io.run(); });
  for (auto _ : state) {
    auto manager = new_manager(nullptr);
    manager->use_holders = true;
    // The first session warms what every session shares (code pages, pools), so the growth
    // over the next ones is what one more session costs.
    auto make = [&] {
      ws::HeldSessionStart start{.program = "/bin/sleep", .args = {"600"}, .working_dir = "/",
                                 .holders_dir = wendro::daemon::pty_holder::holders_dir(work_dir()),
                                 .holder_program = daemon_path()};
      return asio::co_spawn(io, ws::create_held_session(*manager, start, blocking, nullptr), asio::use_future).get();
    };
    auto warm = make();
    if (!warm) return state.SkipWithError(warm.error().to_string().c_str());
    std::this_thread::sleep_for(500ms);
    const auto before = pss_kib(::getpid());
    std::vector<std::shared_ptr<ws::Session>> idle;
    for (int i = 0; i < count; ++i) {
      auto s = make();
      if (!s) return state.SkipWithError(s.error().to_string().c_str());
      idle.push_back(*s);
    }
    std::this_thread::sleep_for(1s);
    const auto after = pss_kib(::getpid());
    // Only this run's holders: other programs on the machine may run holders of their own
    // (a sanitizer build's are a hundred times larger), so a holder is ours by its endpoint.
    const auto our_endpoints = wendro::daemon::pty_holder::holders_dir(work_dir()).string() + "/";
    std::vector<pid_t> holder_pids;
    if (auto all = wendro::platform::list_processes())
      for (auto& p : *all) {
        auto args = wendro::platform::read_cmdline(p.pid);
        if (args.size() < 2 || args[1] != "pty-hold") continue;
        auto endpoint = std::find(args.begin(), args.end(), "--endpoint");
        if (endpoint != args.end() && std::next(endpoint) != args.end() && std::next(endpoint)->starts_with(our_endpoints))
          holder_pids.push_back(p.pid);
      }
    Pss holders;
    for (pid_t pid : holder_pids) {
      auto one = pss_kib(pid);
      holders.total += one.total;
      holders.anon += one.anon;
    }
    const double n = holder_pids.empty() ? 1.0 : static_cast<double>(holder_pids.size());
    state.counters["daemon_share_KiB"] = (after.total - before.total) / count;
    state.counters["daemon_share_anon_KiB"] = (after.anon - before.anon) / count;
    state.counters["holder_PSS_KiB"] = holders.total / n;
    state.counters["holder_anon_KiB"] = holders.anon / n;
    state.counters["session_total_KiB"] = (after.total - before.total) / count + holders.total / n;

    if (fs::exists("/usr/bin/dtach")) {
      std::vector<pid_t> masters;
      for (int i = 0; i < count; ++i) {
        auto socket = work_dir() / fmt::format("idle-{}.sock", i);
        fs::remove(socket);
        (void)wendro::platform::run({.program = "/usr/bin/dtach", .args = {"-n", socket.string(), "/bin/sleep", "600"}}, "", 5s);
        if (pid_t m = find_dtach_master(socket)) masters.push_back(m);
      }
      std::this_thread::sleep_for(1s);
      Pss sum;
      for (pid_t m : masters) {
        auto one = pss_kib(m);
        sum.total += one.total;
        sum.anon += one.anon;
      }
      if (!masters.empty()) {
        state.counters["dtach_PSS_KiB"] = sum.total / static_cast<double>(masters.size());
        state.counters["dtach_anon_KiB"] = sum.anon / static_cast<double>(masters.size());
      }
      for (pid_t m : masters) wendro::platform::kill_process_tree(m);
    }
    if (auto tmux = wendro::platform::find_on_path("tmux")) {
      const std::string sock = fmt::format("wendro-bench-{}", ::getpid());
      for (int i = 0; i < count; ++i)
        (void)run_text(*tmux, {"-L", sock, "-f", "/dev/null", "new-session", "-d", "-s", fmt::format("s{}", i), "/bin/sleep 600"});
      std::this_thread::sleep_for(1s);
      auto pid_text = run_text(*tmux, {"-L", sock, "display-message", "-p", "#{pid}"});
      if (pid_t server = static_cast<pid_t>(std::atoi(pid_text.c_str())); server > 0) {
        auto p = pss_kib(server);
        state.counters["tmux_server_PSS_per_session_KiB"] = p.total / count;
        state.counters["tmux_server_anon_per_session_KiB"] = p.anon / count;
      }
      (void)run_text(*tmux, {"-L", sock, "kill-server"});
    }

    idle.push_back(*warm);
    for (auto& s : idle) {
      auto id = s->id();
      s.reset();
      asio::co_spawn(io, ws::kill_local_session(*manager, id, blocking, nullptr), asio::use_future).get();
    }
    std::this_thread::sleep_for(2500ms);  // holders end after their grace
    manager.reset();
  }
  work.reset();
  io.stop();
  runner.join();
}

}  // namespace

BENCHMARK(BM_Persist)->Args({20, 0})->Args({20, 1})->ArgNames({"seconds", "in_step"})->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleSession)->Arg(20)->ArgName("sessions")->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
}
