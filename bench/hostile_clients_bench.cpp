// The real wendrod against what a hostile local client can do without signing in, each case on
// a fresh daemon, with the daemon's resident memory and GET /health latency beside it:
// - LargeFramesBeforeSignIn: 32 connections (the loopback pre-auth limit) upgrade to WebSocket
//   and each announce a 64 MiB first frame, then push its bytes as fast as the daemon takes them.
// - LockedOutFlood: ten wrong tokens lock loopback out, then 5,000 more wrong ones arrive; and
//   32 connections hold every loopback pre-auth slot while 5,000 more upgrades are refused. The
//   growth of wendrod.log, standard error and the audit log is what each flood costs.
// - IdleConnectionsClosed: 19,500 connections that never send, then closed: memory before, with
//   them, at once after, and after the daemon's minute of heap upkeep.

#include <poll.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/daemon_home.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using wendro::bench::Home;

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

int connect_to(unsigned short port, bool nonblocking = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_in a = wendro::bench::loopback(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// Reads until the end of an HTTP head (or 2 s); the status code, 0 when none came.
int read_status(int fd) {
  std::string got;
  char buf[1024];
  const auto end = Clock::now() + 2s;
  while (got.find("\r\n\r\n") == std::string::npos && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.size() > 12 && got.starts_with("HTTP/1.1 ") ? std::atoi(got.c_str() + 9) : 0;
}

// A WebSocket upgrade on a new blocking connection; the fd, or -1 when not switched.
int upgraded(unsigned short port, int* status = nullptr) {
  int fd = connect_to(port);
  const timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  static const std::string req =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  int code = 0;
  if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) code = read_status(fd);
  if (status) *status = code;
  if (code == 101) return fd;
  ::close(fd);
  return -1;
}

// A masked client frame header (the mask is zero, so the payload goes as it is).
std::string frame_header(unsigned char opcode, std::uint64_t length) {
  std::string h;
  h.push_back(static_cast<char>(0x80 | opcode));
  if (length < 126) {
    h.push_back(static_cast<char>(0x80 | length));
  } else if (length <= 0xFFFF) {
    h.push_back(static_cast<char>(0x80 | 126));
    h.push_back(static_cast<char>(length >> 8));
    h.push_back(static_cast<char>(length & 0xFF));
  } else {
    h.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  }
  h.append(4, '\0');
  return h;
}

// Sends one sign-in frame and waits (up to 5 s) for the first answer; whether one came.
bool sign_in(int fd, const std::string& token) {
  const std::string text = R"({"type":"auth","token":")" + token + R"(","client_name":"flood"})";
  const std::string frame = frame_header(0x1, text.size()) + text;
  if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return false;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 5000) > 0 && ::read(fd, buf, sizeof buf) > 0;
}

// GET /health on new connections every 50 ms and the daemon's RSS every 10 ms, on threads of
// their own, until stopped.
class Watch {
 public:
  Watch(pid_t pid, unsigned short port) {
    probe_ = std::jthread([this, port](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto t0 = Clock::now();
        bool ok = wendro::bench::health_ok(port);
        auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        {
          std::lock_guard lock(mutex_);
          latencies_.push_back(ms);
          if (!ok) ++failures_;
        }
        std::this_thread::sleep_for(50ms);
      }
    });
    rss_ = std::jthread([this, pid](std::stop_token stop) {
      while (!stop.stop_requested()) {
        peak_kb_ = std::max(peak_kb_.load(), rss_kb(pid));
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  void stop() {
    probe_.request_stop();
    rss_.request_stop();
    if (probe_.joinable()) probe_.join();
    if (rss_.joinable()) rss_.join();
  }
  void report(benchmark::State& state) {
    stop();
    std::vector<double> l = latencies_;
    std::sort(l.begin(), l.end());
    auto at = [&](double q) { return l.empty() ? 0.0 : l[std::min(l.size() - 1, static_cast<std::size_t>(q * l.size()))]; };
    state.counters["health_p50_ms"] = at(0.5);
    state.counters["health_p99_ms"] = at(0.99);
    state.counters["health_max_ms"] = l.empty() ? 0.0 : l.back();
    state.counters["health_failed"] = failures_;
    state.counters["rss_peak_MB"] = peak_kb_.load() / 1024.0;
  }

 private:
  std::mutex mutex_;
  std::vector<double> latencies_;
  int failures_ = 0;
  std::atomic<long> peak_kb_{0};
  std::jthread probe_, rss_;
};

// A daemon on a fresh home, with an audit log and its standard error kept in files.
struct Daemon {
  Home home;
  pid_t pid = -1;
  explicit Daemon(std::string_view name) : home(name) {
    std::ofstream(home.root / "config" / "wendro" / "config.toml", std::ios::app)
        << "audit_log_path = \"" << audit().string() << "\"\n";
    const fs::path err = stderr_file();
    pid = home.start([err] {
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
    });
  }
  ~Daemon() {
    if (pid > 0) Home::stop(pid);
  }
  bool ready() const {
    for (int i = 0; i < 600; ++i) {
      if (wendro::bench::health_ok(home.port)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  fs::path audit() const { return home.root / "audit.log"; }
  fs::path stderr_file() const { return home.root / "stderr.txt"; }
  fs::path log() const { return home.data() / "wendrod.log"; }
};

void LargeFramesBeforeSignIn(benchmark::State& state) {
  for (auto _ : state) {
    Daemon d("wendro-hostile-frames");
    if (!d.ready()) {
      state.SkipWithError("wendrod did not answer");
      return;
    }
    std::this_thread::sleep_for(2s);  // start-up work settles
    const long before = rss_kb(d.pid);
    Watch watch(d.pid, d.home.port);
    std::vector<int> fds;
    for (int i = 0; i < 32; ++i)
      if (int fd = upgraded(d.home.port); fd >= 0) fds.push_back(fd);
    const std::uint64_t announced = 64ull << 20;
    const std::string head = frame_header(0x1, announced);
    const std::string chunk(1 << 20, 'a');
    std::vector<std::uint64_t> sent(fds.size(), 0);
    std::vector<bool> done(fds.size(), false);
    for (auto fd : fds) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    }
    const auto end = Clock::now() + 10s;
    std::size_t left = fds.size();
    while (left > 0 && Clock::now() < end) {
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (done[i]) continue;
        auto want = std::min<std::uint64_t>(chunk.size(), announced - sent[i]);
        auto n = ::send(fds[i], chunk.data(), want, MSG_NOSIGNAL);
        if (n > 0) sent[i] += static_cast<std::uint64_t>(n);
        if ((n < 0 && errno != EAGAIN) || sent[i] == announced) {
          done[i] = true;
          --left;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(1s);
    std::uint64_t taken = 0;
    int closed_1009 = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      taken += sent[i];
      unsigned char buf[64];
      pollfd p{fds[i], POLLIN, 0};
      // The close frame: opcode 8, then the code in the first two payload bytes.
      if (::poll(&p, 1, 0) > 0 && ::recv(fds[i], buf, sizeof buf, 0) >= 4 && buf[0] == 0x88 &&
          ((buf[2] << 8) | buf[3]) == 1009)
        ++closed_1009;
      ::close(fds[i]);
    }
    watch.report(state);
    state.counters["connections"] = static_cast<double>(fds.size());
    state.counters["closed_1009"] = closed_1009;
    state.counters["MB_taken"] = static_cast<double>(taken) / (1 << 20);
    state.counters["rss_before_MB"] = before / 1024.0;
  }
}
BENCHMARK(LargeFramesBeforeSignIn)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void LockedOutFlood(benchmark::State& state) {
  for (auto _ : state) {
    Daemon d("wendro-hostile-flood");
    if (!d.ready()) {
      state.SkipWithError("wendrod did not answer");
      return;
    }
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 10; ++i)
      if (int fd = upgraded(d.home.port); fd >= 0) {
        sign_in(fd, std::string(64, 'x'));
        ::close(fd);
      }
    auto sizes = [&] { return std::array{size_of(d.log()), size_of(d.stderr_file()), size_of(d.audit())}; };
    std::this_thread::sleep_for(500ms);
    const auto before = sizes();
    Watch watch(d.pid, d.home.port);
    const auto t0 = Clock::now();
    const auto flood_end = t0 + 60s;  // a refused sign-in may be answered slowly: at most a minute
    std::atomic<int> refused{0};
    {
      std::vector<std::jthread> workers;
      for (int w = 0; w < 8; ++w)
        workers.emplace_back([&] {
          for (int i = 0; i < 5000 / 8 && Clock::now() < flood_end; ++i)
            if (int fd = upgraded(d.home.port); fd >= 0) {
              if (sign_in(fd, std::string(64, 'x'))) ++refused;
              ::close(fd);
            }
        });
    }
    const double flood_s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(500ms);
    const auto after = sizes();
    state.counters["locked_signins"] = refused.load();
    state.counters["locked_flood_s"] = flood_s;
    state.counters["locked_log_KB"] = (after[0] - before[0]) / 1024.0;
    state.counters["locked_stderr_KB"] = (after[1] - before[1]) / 1024.0;
    state.counters["locked_audit_KB"] = (after[2] - before[2]) / 1024.0;

    // Every loopback pre-auth slot held, then upgrades beyond them.
    std::vector<int> holders;
    for (int i = 0; i < 32; ++i)
      if (int fd = upgraded(d.home.port); fd >= 0) holders.push_back(fd);
    const auto before_pre = sizes();
    std::atomic<int> limited{0};
    const auto pre_end = Clock::now() + 60s;
    {
      std::vector<std::jthread> workers;
      for (int w = 0; w < 8; ++w)
        workers.emplace_back([&] {
          for (int i = 0; i < 5000 / 8 && Clock::now() < pre_end; ++i) {
            int code = 0;
            if (int fd = upgraded(d.home.port, &code); fd >= 0) ::close(fd);
            if (code == 429 || code == 503) ++limited;
          }
        });
    }
    std::this_thread::sleep_for(500ms);
    const auto after_pre = sizes();
    for (int fd : holders) ::close(fd);
    watch.report(state);
    state.counters["preauth_held"] = static_cast<double>(holders.size());
    state.counters["preauth_refused"] = limited.load();
    state.counters["preauth_log_KB"] = (after_pre[0] - before_pre[0]) / 1024.0;
    state.counters["preauth_stderr_KB"] = (after_pre[1] - before_pre[1]) / 1024.0;
  }
}
BENCHMARK(LockedOutFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void IdleConnectionsClosed(benchmark::State& state) {
  // Room for the crowd here and in the daemon, which raises its soft limit to the hard one.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_max < 20'000) {
    state.SkipWithError("cannot raise the open-files limit");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Daemon d("wendro-hostile-idle");
    if (!d.ready()) {
      state.SkipWithError("wendrod did not answer");
      return;
    }
    std::this_thread::sleep_for(2s);
    const long before = rss_kb(d.pid);
    Watch watch(d.pid, d.home.port);
    std::vector<int> fds;
    fds.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      fds.push_back(connect_to(d.home.port, true));
      if (i % 500 == 499) std::this_thread::sleep_for(20ms);  // the accept backlog keeps up
    }
    std::this_thread::sleep_for(3s);
    const long with_them = rss_kb(d.pid);
    for (int fd : fds) ::close(fd);
    std::this_thread::sleep_for(2s);
    const long closed = rss_kb(d.pid);
    std::this_thread::sleep_for(63s);  // one heap upkeep period and a little
    const long later = rss_kb(d.pid);
    watch.report(state);
    state.counters["rss_before_MB"] = before / 1024.0;
    state.counters["rss_with_MB"] = with_them / 1024.0;
    state.counters["rss_closed_MB"] = closed / 1024.0;
    state.counters["rss_minute_later_MB"] = later / 1024.0;
  }
}
BENCHMARK(IdleConnectionsClosed)->Arg(19'500)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
