// Time from exec of wendrod to its first "/health" answer, on a fresh data folder (creates the
// identity and the schema), on one left by an earlier start (empty database) and on one whose
// database holds 1,000 sessions and 100 agents, plus the daemon's resident memory once idle.
// Needs wendrod built beside this program's folder.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/sessions/sessions.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path daemon_path() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "daemon" / "wendrod"; }

unsigned short free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// True once GET /health answers 200.
bool health_ok(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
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

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

struct Home {
  fs::path root = fs::temp_directory_path() / ("wendro-start-bench-" + std::to_string(::getpid()));
  unsigned short port = free_port();
  Home() {
    fs::remove_all(root);
    fs::create_directories(root / "config" / "wendro");
    std::ofstream(root / "config" / "wendro" / "config.toml")
        << "bind = \"127.0.0.1\"\nport = " << port << "\ntoken = \"" << std::string(64, 'b') << "\"\n";
  }
  ~Home() { fs::remove_all(root); }

  pid_t start() const {
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setenv("HOME", root.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
      ::execl(daemon_path().c_str(), "wendrod", nullptr);
      ::_exit(127);
    }
    return pid;
  }
  static void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

enum class Store { fresh, empty, populated };

// Start-up removes the previous run's sessions, so every populated start begins from a copy.
void populate(const fs::path& db_path) {
  auto db = wendro::db::open_database(db_path);
  if (!db) throw std::runtime_error(db.error().to_string());
  for (int i = 0; i < 1000; ++i) {
    wendro::db::SessionRow row;
    row.id = fmt::format("00000000-0000-4000-8000-{:012x}", i);
    row.working_dir = "/tmp";
    if (!wendro::db::save_session(**db, row, {})) throw std::runtime_error("save_session");
  }
  for (int i = 0; i < 100; ++i) {
    wendro::db::NewAgent agent;
    agent.title = fmt::format("agent {}", i);
    agent.workspace_dir = fmt::format("/w/{}", i);
    if (!wendro::db::create_agent(**db, agent)) throw std::runtime_error("create_agent");
  }
}

void BM_ExecToHealth(benchmark::State& state) {
  const auto store = static_cast<Store>(state.range(0));
  Home home;
  const auto data = home.root / "data" / "wendro";
  const auto template_db = home.root / "populated.sqlite3";
  if (store != Store::fresh) {  // one start leaves the identity and an empty database behind
    pid_t pid = home.start();
    while (!health_ok(home.port)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Home::stop(pid);
    if (store == Store::populated) {
      fs::copy_file(data / "data.sqlite3", template_db);
      populate(template_db);
    }
  }
  long rss = 0;
  for (auto _ : state) {
    if (store == Store::fresh) fs::remove_all(home.root / "data");
    if (store == Store::populated) {
      for (const char* side : {"-wal", "-shm"}) fs::remove(data / ("data.sqlite3" + std::string(side)));
      fs::copy_file(template_db, data / "data.sqlite3", fs::copy_options::overwrite_existing);
    }
    auto t0 = Clock::now();
    pid_t pid = home.start();
    while (!health_ok(home.port)) std::this_thread::sleep_for(std::chrono::microseconds(500));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let start-up work settle
    rss = rss_kib(pid);
    Home::stop(pid);
  }
  state.counters["idle_rss_KiB"] = static_cast<double>(rss);
}
BENCHMARK(BM_ExecToHealth)->Arg(0)->Arg(1)->Arg(2)->ArgName("fresh_empty_populated")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
