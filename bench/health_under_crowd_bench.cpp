// GET /health on a new connection while a crowd holds wendrod's client port: idle connections
// that never send, and slow ones that send a header a byte a second and never finish it. Once
// below the connection cap (the daemon keeps its raised open-files limit) and once over it (the
// daemon held to 1,024 files, a cap of 768, with the crowd reconnecting whatever the daemon
// closes, as a hostile client would). Reports the latency's median, 99th percentile and
// maximum, the probes that failed, and how long SIGTERM takes to stop the daemon with the
// crowd still connected. Goal: every answer within 100 ms.
#include <poll.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/daemon_home.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using wendro::bench::Home;

int connect_nonblocking(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a = wendro::bench::loopback(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);  // EINPROGRESS; poll tells the rest
  return fd;
}

// The crowd, served by a thread of its own so that it keeps its pace while the probes wait.
class Crowd {
 public:
  Crowd(unsigned short port, int idle, int slow, bool reconnect) : port_(port), idle_(idle), reconnect_(reconnect) {
    for (int i = 0; i < idle + slow; ++i) peers_.push_back({connect_nonblocking(port), 0});
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~Crowd() {
    thread_.request_stop();
    thread_.join();
    for (auto& p : peers_) ::close(p.fd);
  }
  long reconnects() const { return reconnects_.load(); }

 private:
  struct Peer {
    int fd;
    std::size_t sent;  // bytes of the endless header sent so far
  };

  // A request line, then one header field after another, never the blank line that ends it.
  static char header_byte(std::size_t i) {
    static const std::string line = "GET /health HTTP/1.1\r\n";
    static const std::string field = "X-Slow: 1\r\n";
    return i < line.size() ? line[i] : field[(i - line.size()) % field.size()];
  }

  void run(std::stop_token stop) {
    std::vector<pollfd> polled(peers_.size());
    auto next_byte = Clock::now() + 1s;
    char sink[4096];
    while (!stop.stop_requested()) {
      for (std::size_t i = 0; i < peers_.size(); ++i) polled[i] = {peers_[i].fd, POLLIN, 0};
      ::poll(polled.data(), polled.size(), 20);
      for (std::size_t i = 0; i < peers_.size(); ++i) {
        if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        auto n = ::recv(peers_[i].fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EAGAIN)) continue;  // an answer before the close, or nothing yet
        ::close(peers_[i].fd);
        peers_[i] = {reconnect_ ? connect_nonblocking(port_) : -1, 0};
        if (reconnect_) ++reconnects_;
      }
      if (Clock::now() < next_byte) continue;
      next_byte += 1s;
      for (std::size_t i = static_cast<std::size_t>(idle_); i < peers_.size(); ++i) {
        char b = header_byte(peers_[i].sent);
        if (peers_[i].fd >= 0 && ::send(peers_[i].fd, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) ++peers_[i].sent;
      }
    }
  }

  unsigned short port_;
  int idle_;
  bool reconnect_;
  std::vector<Peer> peers_;
  std::atomic<long> reconnects_{0};
  std::jthread thread_;
};

std::size_t open_files(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Arguments: idle connections, slow connections, and whether the daemon is held to 1,024 files.
void BM_HealthUnderCrowd(benchmark::State& state) {
  const int idle = static_cast<int>(state.range(0));
  const int slow = static_cast<int>(state.range(1));
  const bool capped = state.range(2) != 0;
  rlimit own{};  // the crowd's sockets are this process's files
  if (::getrlimit(RLIMIT_NOFILE, &own) == 0 && own.rlim_cur < own.rlim_max) {
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);
  }
  Home home("wendro-crowd-bench");
  pid_t pid = home.start([capped] {
    if (!capped) return;
    rlimit files{1024, 1024};
    ::setrlimit(RLIMIT_NOFILE, &files);
  });
  while (!wendro::bench::health_ok(home.port)) std::this_thread::sleep_for(1ms);
  const auto files_before = open_files(pid);

  std::vector<double> latencies;
  long failed = 0;
  double stop_ms = 0;
  {
    Crowd crowd(home.port, idle, slow, capped);
    // Below the cap every crowd connection is held; over it the daemon stays at its cap.
    const auto wanted = capped ? std::size_t{700} : files_before + static_cast<std::size_t>(idle + slow);
    const auto give_up = Clock::now() + 20s;
    while (open_files(pid) < wanted && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
    state.counters["daemon_files"] = static_cast<double>(open_files(pid));

    for (auto _ : state) {
      auto began = Clock::now();
      bool ok = wendro::bench::health_ok(home.port);
      auto took = Clock::now() - began;
      state.SetIterationTime(std::chrono::duration<double>(took).count());
      if (ok)
        latencies.push_back(ms(took));
      else
        ++failed;
      std::this_thread::sleep_for(10ms);
    }
    state.counters["reconnects"] = static_cast<double>(crowd.reconnects());
    auto stopping = Clock::now();
    Home::stop(pid);
    stop_ms = ms(Clock::now() - stopping);
  }

  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))];
  };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = latencies.empty() ? 0.0 : latencies.back();
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["stop_ms"] = stop_ms;
}
BENCHMARK(BM_HealthUnderCrowd)
    ->Args({2000, 500, 0})
    ->Args({2000, 500, 1})
    ->ArgNames({"idle", "slow", "capped"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
