#pragma once
// A throw-away home folder for benchmarks that run the real wendrod: its configuration on a
// free loopback port, the daemon started from it and stopped, and a GET /health probe.
// Needs wendrod built beside the benchmark's folder.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace wendro::bench {
namespace fs = std::filesystem;

inline fs::path daemon_path() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "daemon" / "wendrod";
}

inline sockaddr_in loopback(unsigned short port) {
  return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
}

inline unsigned short free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// True once GET /health on a new connection answers 200; false as well when the connection,
// the request or the answer takes more than 5 s.
inline bool health_ok(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const timeval limit{.tv_sec = 5, .tv_usec = 0};  // the send limit bounds the connect too
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a = loopback(port);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const char req[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::write(fd, req, sizeof req - 1) == static_cast<ssize_t>(sizeof req - 1)) {
      char buf[256];
      auto n = ::read(fd, buf, sizeof buf);
      ok = n > 12 && std::string_view(buf, 12) == "HTTP/1.1 200";
    }
  }
  ::close(fd);
  return ok;
}

struct Home {
  fs::path root;
  unsigned short port = free_port();

  explicit Home(std::string_view name)
      : root(fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))) {
    fs::remove_all(root);
    fs::create_directories(root / "config" / "wendro");
    std::ofstream(root / "config" / "wendro" / "config.toml")
        << "bind = \"127.0.0.1\"\nport = " << port << "\ntoken = \"" << std::string(64, 'b') << "\"\n";
  }
  ~Home() { fs::remove_all(root); }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  fs::path data() const { return root / "data" / "wendro"; }

  // Starts wendrod on this home, its output discarded (see WENDRO_BENCH_DAEMON_LOG); `before_exec` runs in the child.
  pid_t start(const std::function<void()>& before_exec = {}) const {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a benchmark stopped half way leaves no daemon behind
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      // WENDRO_BENCH_DAEMON_LOG names a file that keeps the daemon's log (appended), to see
      // where a measured run spent its time.
      const char* keep_log = ::getenv("WENDRO_BENCH_DAEMON_LOG");
      int log = keep_log ? ::open(keep_log, O_WRONLY | O_CREAT | O_APPEND, 0600) : -1;
      ::dup2(log >= 0 ? log : null, 2);
      ::setenv("HOME", root.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
      if (before_exec) before_exec();
      ::execl(daemon_path().c_str(), "wendrod", nullptr);
      ::_exit(127);
    }
    return pid;
  }
  static void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  // Waits for the daemon's first "/health" answer, polling every `every`; false (the daemon
  // killed and reaped) when it has not answered within `limit` or has exited: a start that
  // fails must not hang the benchmark.
  bool wait_healthy(pid_t pid, std::chrono::microseconds every,
                    std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!health_ok(port)) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return false;
      }
      std::this_thread::sleep_for(every);
    }
    return true;
  }
};

}  // namespace wendro::bench
