// A soak of the real wendrod under what a busy, hostile machine brings at once: terminal
// sessions printing without end, a crowd of authenticated WebSocket clients, a crowd of slow
// HTTP clients that never finish a header, and a disk that fills up (the data folder is a small
// tmpfs; another file takes the rest of it for a while, then gives it back). Throughout, GET
// /health is probed; afterwards the daemon must answer, keep every session (also across a
// restart), and its store must pass `PRAGMA integrity_check`.
//
// Needs root (for the tmpfs); skipped otherwise. Settings from the environment:
//   WENDRO_SOAK_SECS (120), WENDRO_SOAK_SESSIONS (20), WENDRO_SOAK_WS (1000),
//   WENDRO_SOAK_SLOW (500), WENDRO_SOAK_TMPFS_MB (192), WENDRO_SOAK_OUTPUT_MB (4: the bound on a
//   terminal session's stored output, `terminal_output_max_bytes`; 0 leaves it unset).
// Reports the /health latencies (median, p99, max, failures), the daemon's largest RSS, the
// largest store and write-ahead log, the sessions listed before and after the restart, the
// integrity check and how long SIGTERM took.

#include <poll.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "bench/admin_socket.hpp"
#include "bench/daemon_home.hpp"
#include "util/json/parser.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/process/tree.hpp"

namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long setting(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::atol(v) : fallback;
}

std::string auth_text() { return wendro::bench::auth_text("soak"); }
using Admin = wendro::bench::AdminSocket;
using wendro::bench::end_holders_under;

bool wait_for_health(unsigned short port) {
  for (int i = 0; i < 1200; ++i) {
    if (wendro::bench::health_ok(port)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::size_t sessions_listed(const std::string& reply) {
  auto v = wendro::json::parse(reply);
  if (!v || !v->is_object()) return 0;
  auto* s = v->find("sessions");
  return s && s->is_array() ? s->as_array().size() : 0;
}

// Authenticated WebSocket clients that read (and drop) everything the daemon sends them.
class WsCrowd {
 public:
  // The clients connect one after another (each signed in before the next connects), as
  // the tools of many users would over a minute, not as one burst.
  WsCrowd(unsigned short port, int count) {
    asio::co_spawn(io_, connect_all(port, count), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~WsCrowd() {
    io_.stop();
    thread_.join();
  }
  int connected() const { return connected_.load(); }
  int failed() const { return failed_.load(); }

 private:
  asio::awaitable<void> connect_all(unsigned short port, int count) {
    for (int i = 0; i < count; ++i) {
      try {
        auto s = std::make_shared<ws::stream<tcp::socket>>(io_);
        const asio::ip::tcp::endpoint target(asio::ip::make_address("127.0.0.1"), port);
        co_await s->next_layer().async_connect(target, asio::use_awaitable);
        co_await s->async_handshake("127.0.0.1", "/ws", asio::use_awaitable);
        co_await s->async_write(asio::buffer(auth_text()), asio::use_awaitable);
        beast::flat_buffer buf;
        co_await s->async_read(buf, asio::use_awaitable);  // the sign-in's answer
        ++connected_;
        asio::co_spawn(io_, read_all(s), asio::detached);
      } catch (...) {
        ++failed_;
      }
    }
  }
  static asio::awaitable<void> read_all(std::shared_ptr<ws::stream<tcp::socket>> s) {
    try {
      beast::flat_buffer buf;
      for (;;) {
        co_await s->async_read(buf, asio::use_awaitable);
        buf.consume(buf.size());
      }
    } catch (...) {
    }
  }
  std::atomic<int> failed_{0};
  asio::io_context io_;
  std::atomic<int> connected_{0};
  std::thread thread_;
};

// HTTP clients that send a request line and then a header field a byte at a time, never
// ending it, and reconnect when closed.
class SlowCrowd {
 public:
  SlowCrowd(unsigned short port, int count) : port_(port) {
    for (int i = 0; i < count; ++i) fds_.push_back({connect(), 0});
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~SlowCrowd() {
    thread_.request_stop();
    thread_.join();
    for (auto& p : fds_) ::close(p.first);
  }

 private:
  int connect() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = wendro::bench::loopback(port_);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  }
  void run(std::stop_token stop) {
    static const std::string head = "GET /health HTTP/1.1\r\n";
    static const std::string field = "X-Slow: 1\r\n";
    while (!stop.stop_requested()) {
      for (auto& [fd, sent] : fds_) {
        char c = sent < head.size() ? head[sent] : field[(sent - head.size()) % field.size()];
        if (::send(fd, &c, 1, MSG_NOSIGNAL) == 1) {
          ++sent;
        } else if (errno != EAGAIN && errno != EINPROGRESS && errno != ENOTCONN) {
          ::close(fd);
          fd = connect();
          sent = 0;
        }
      }
      std::this_thread::sleep_for(1s);
    }
  }
  unsigned short port_;
  std::vector<std::pair<int, std::size_t>> fds_;
  std::jthread thread_;
};

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

std::string integrity(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string result = "unopened";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else
      result = sqlite3_errmsg(db);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

void Soak(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("needs root for the tmpfs data folder");
    return;
  }
  const auto secs = setting("WENDRO_SOAK_SECS", 120);
  const auto sessions = setting("WENDRO_SOAK_SESSIONS", 20);
  const auto ws_clients = setting("WENDRO_SOAK_WS", 1000);
  const auto slow_clients = setting("WENDRO_SOAK_SLOW", 500);
  const auto tmpfs_mb = setting("WENDRO_SOAK_TMPFS_MB", 192);
  const auto output_mb = setting("WENDRO_SOAK_OUTPUT_MB", 4);
  rlimit files{65536, 65536};
  ::setrlimit(RLIMIT_NOFILE, &files);

  for (auto _ : state) {
    wendro::bench::Home home("wendro-soak");
    if (output_mb > 0) {  // 0: the daemon's own default (and a daemon without the setting)
      std::ofstream(home.root / "config" / "wendro" / "config.toml", std::ios::app)
          << "terminal_output_max_bytes = " << (output_mb << 20) << "\n";
    }
    const fs::path data_root = home.root / "data";
    fs::create_directories(data_root);
    const std::string options = "size=" + std::to_string(tmpfs_mb) + "m,mode=0700";
    if (::mount("tmpfs", data_root.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      state.SkipWithError("could not mount the tmpfs");
      return;
    }
    const fs::path store = home.data() / "data.sqlite3";
    pid_t daemon = home.start();
    struct Cleanup {
      const fs::path& root;
      const fs::path& mount;
      pid_t& daemon;
      ~Cleanup() {
        if (daemon > 0) wendro::bench::Home::stop(daemon);
        end_holders_under(root);
        ::umount2(mount.c_str(), MNT_DETACH);
      }
    } cleanup{home.root, data_root, daemon};
    if (!wait_for_health(home.port)) {
      state.SkipWithError("the daemon did not start");
      return;
    }

    std::size_t created = 0;
    {
      Admin admin(home.port);
      for (long i = 0; i < sessions; ++i) {
        auto reply = admin.request(
            R"({"type":"new_session","working_dir":"/tmp","mode":"pty","command":"yes soak-output-line-with-some-length"})",
            "session_created");
        if (!reply.empty()) ++created;
      }
    }
    auto crowd = std::make_unique<WsCrowd>(home.port, static_cast<int>(ws_clients));
    auto slow = std::make_unique<SlowCrowd>(home.port, static_cast<int>(slow_clients));

    // The probes, the samples and the disk filler run on this thread.
    std::vector<double> latencies_ms;
    long failures = 0;
    std::uintmax_t max_store = 0, max_wal = 0;
    long max_rss_kb = 0;
    const auto began = Clock::now();
    const auto fill_at = began + std::chrono::seconds(secs / 4);
    const auto free_at = began + std::chrono::seconds(secs * 3 / 4);
    bool filled = false, freed = false;
    const fs::path filler = data_root / "filler";
    while (Clock::now() - began < std::chrono::seconds(secs)) {
      if (!filled && Clock::now() >= fill_at) {
        // Takes whatever the tmpfs has left.
        std::ofstream out(filler, std::ios::binary);
        std::string block(1 << 20, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
        filled = true;
      }
      if (filled && !freed && Clock::now() >= free_at) {
        fs::remove(filler);
        freed = true;
      }
      const auto t0 = Clock::now();
      const bool ok = wendro::bench::health_ok(home.port);
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!ok) ++failures;
      max_store = std::max(max_store, size_of(store));
      max_wal = std::max(max_wal, size_of(fs::path(store.string() + "-wal")));
      max_rss_kb = std::max(max_rss_kb, rss_kb(daemon));
      std::this_thread::sleep_for(250ms);
    }
    const int ws_connected = crowd->connected();
    const int ws_failed = crowd->failed();
    slow.reset();
    crowd.reset();

    std::size_t listed = 0;
    bool history_ok = false;
    double history_ms = 0;
    {
      Admin admin(home.port);
      auto list = admin.request(R"({"type":"list_sessions"})", "session_list");
      listed = sessions_listed(list);
      auto v = wendro::json::parse(list);
      if (v && v->is_object()) {
        auto* s = v->find("sessions");
        if (s && s->is_array() && !s->as_array().empty()) {
          auto* id = s->as_array().front().find("id");
          if (id && id->is_string()) {
            const auto t0 = Clock::now();
            auto history = admin.request(R"({"type":"get_session_history","session_id":")" +
                                             std::string(id->as_string()) + R"(","request_id":"00000000-0000-4000-8000-000000000001","limit":100})",
                                         "session_history", 20s);
            history_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            history_ok = !history.empty();
          }
        }
      }
    }
    const bool answers = wendro::bench::health_ok(home.port);
    const auto live_integrity = integrity(store);
    const auto stop0 = Clock::now();
    wendro::bench::Home::stop(daemon);
    const double stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - stop0).count();
    const auto stopped_integrity = integrity(store);
    const auto store_after = size_of(store);

    daemon = home.start();
    if (!wait_for_health(home.port)) {
      state.SkipWithError("the daemon did not start again");
      return;
    }
    std::size_t relisted = 0;
    {
      Admin admin(home.port);
      relisted = sessions_listed(admin.request(R"({"type":"list_sessions"})", "session_list"));
    }
    // The sessions' holders outlive the daemon by design: they go with their sessions.
    {
      Admin admin(home.port);
      auto list = admin.request(R"({"type":"list_sessions"})", "session_list");
      auto v = wendro::json::parse(list);
      if (v && v->is_object())
        if (auto* s = v->find("sessions"); s && s->is_array())
          for (const auto& row : s->as_array())
            if (auto* id = row.find("id"); id && id->is_string())
              admin.request(R"({"type":"kill_session","session_id":")" + std::string(id->as_string()) + R"("})",
                            "session_killed", 5s);
    }
    wendro::bench::Home::stop(daemon);
    daemon = 0;
    // The daemon's log, kept for a look after the run.
    if (const char* keep = std::getenv("WENDRO_SOAK_LOG")) {
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(home.data(), ec))
        if (e.path().filename() == "wendrod.log") fs::copy_file(e.path(), keep, fs::copy_options::overwrite_existing, ec);
    }

    std::sort(latencies_ms.begin(), latencies_ms.end());
    auto pct = [&](double p) {
      return latencies_ms.empty() ? 0.0 : latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(latencies_ms.size())))];
    };
    state.counters["sessions_created"] = static_cast<double>(created);
    state.counters["ws_connected"] = ws_connected;
    state.counters["ws_failed"] = ws_failed;
    state.counters["health_p50_ms"] = pct(0.5);
    state.counters["health_p99_ms"] = pct(0.99);
    state.counters["health_max_ms"] = latencies_ms.empty() ? 0 : latencies_ms.back();
    state.counters["health_failures"] = static_cast<double>(failures);
    state.counters["health_probes"] = static_cast<double>(latencies_ms.size());
    state.counters["max_rss_mb"] = static_cast<double>(max_rss_kb) / 1024.0;
    state.counters["max_store_mb"] = static_cast<double>(max_store) / 1048576.0;
    state.counters["max_wal_mb"] = static_cast<double>(max_wal) / 1048576.0;
    state.counters["store_after_mb"] = static_cast<double>(store_after) / 1048576.0;
    state.counters["listed_after_soak"] = static_cast<double>(listed);
    state.counters["listed_after_restart"] = static_cast<double>(relisted);
    state.counters["history_ok"] = history_ok ? 1 : 0;
    state.counters["history_ms"] = history_ms;
    state.counters["answers_after"] = answers ? 1 : 0;
    state.counters["integrity_live_ok"] = live_integrity == "ok" ? 1 : 0;
    state.counters["integrity_stopped_ok"] = stopped_integrity == "ok" ? 1 : 0;
    state.counters["sigterm_ms"] = stop_ms;
    if (live_integrity != "ok" || stopped_integrity != "ok")
      state.SetLabel("integrity: " + live_integrity + " / " + stopped_integrity);
  }
}
BENCHMARK(Soak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
