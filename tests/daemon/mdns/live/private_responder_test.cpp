// Registers through a real avahi-daemon that answers only on the loopback interface of a
// private network namespace, reached over a private system bus, and reads the announcements
// back with avahi-browse. Needs root and avahi-daemon, dbus-daemon, unshare, ip, avahi-browse
// and timeout; skips when any is missing. Nothing reaches the machine's own network or bus.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/mdns/mdns_avahi.hpp"
#include "daemon/mdns/mdns_registration.hpp"
#include "tests/support/eventually.hpp"

extern char** environ;

namespace wendro::daemon::mdns {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kNodeId = "5f0c6b1e-3a2d-4c8e-9b7a-0d1e2f3a4b5c";
constexpr std::string_view kAvahiHost = "wendro-live-host";

bool on_path(std::string_view program) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && ::access((path.substr(start, end - start) + "/" + std::string(program)).c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

pid_t spawn(std::vector<std::string> argv, const fs::path& output) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

bool exited(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  return test_support::eventually(done, limit);
}

// The resolved entries ("=;" lines) that avahi-browse finds for one service type.
std::string browse(std::string_view type) {
  std::string command = "timeout 10 avahi-browse -rtp " + std::string(type) + " 2>/dev/null";
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

std::string resolved_line(std::string_view instance, std::string_view type, std::uint16_t port,
                          std::string_view txt) {
  return fmt::format("=;lo;IPv4;{};{};local;{}.local;127.0.0.1;{};{}", instance, type, kAvahiHost, port, txt);
}

// One private bus and responder for the whole suite: the bus library keeps the first bus
// address a process uses, so every test must talk to the same bus.
class PrivateResponder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { skip_ = start(); }
  static void TearDownTestSuite() {
    stop(avahi_pid_);
    stop(bus_pid_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }
  void TearDown() override {
    for (auto& pid : publishers_) stop(pid);
  }

  // Starts the bus and the responder; returns why the suite must be skipped, or nothing.
  static std::string start() {
    if (::geteuid() != 0) return "a network namespace needs root";
    for (std::string_view p : {"avahi-daemon", "dbus-daemon", "unshare", "ip", "avahi-browse", "avahi-publish", "timeout"})
      if (!on_path(p)) return std::string(p) + " is not installed";

    char tmpl[] = "/tmp/wendro-mdns-XXXXXX";
    if (!::mkdtemp(tmpl)) return "cannot make a temporary folder";
    dir_ = tmpl;
    fs::create_directories(dir_ / "run");
    std::ofstream(dir_ / "avahi.conf") << "[server]\nhost-name=" << kAvahiHost
                                       << "\nallow-interfaces=lo\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n"
                                          "[wide-area]\nenable-wide-area=no\n"
                                          "[publish]\npublish-workstation=no\npublish-hinfo=no\n";
    const std::string bus = "unix:path=" + (dir_ / "bus").string();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);

    bus_pid_ = spawn({"dbus-daemon", "--config-file=/usr/share/dbus-1/system.conf", "--address=" + bus, "--nofork",
                      "--nopidfile"},
                     dir_ / "dbus.log");
    if (bus_pid_ <= 0 || !eventually([&] { return fs::exists(dir_ / "bus"); }, 5s))
      return "the private bus did not start: " + log_text("dbus.log");

    // The namespace has only lo; the private mount keeps the daemon's pid file and socket
    // away from any avahi-daemon of the machine.
    const std::string script = "ip link set lo up && ip link set lo multicast on && mkdir -p /run/avahi-daemon && "
                               "mount --bind " + (dir_ / "run").string() + " /run/avahi-daemon && "
                               "exec avahi-daemon -f " + (dir_ / "avahi.conf").string() +
                               " --no-drop-root --no-chroot --no-rlimits";
    avahi_pid_ = spawn({"unshare", "--net", "--mount", "sh", "-c", script}, dir_ / "avahi.log");
    bool gone = avahi_pid_ <= 0;
    bool ready = !gone && eventually([&] {
      gone = exited(avahi_pid_);
      return gone || static_cast<bool>(create_avahi_responder());
    });
    if (gone) avahi_pid_ = -1;
    if (gone || !ready) return "no private avahi-daemon could start here: " + log_text("avahi.log");
    return {};
  }

  static std::string log_text(std::string_view name) {
    std::ifstream in(dir_ / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static inline std::string skip_;
  static inline fs::path dir_;
  static inline pid_t bus_pid_ = -1;
  static inline pid_t avahi_pid_ = -1;
  std::vector<pid_t> publishers_;
};

TEST_F(PrivateResponder, AnnouncesBothTypesAndWithdrawsThemOnRelease) {
  auto handle = register_mdns({.bind = "0.0.0.0", .port = 9178, .cluster_node_id = std::string(kNodeId)},
                              create_avahi_responder, [] { return std::string("wendro-live"); });
  ASSERT_NE(handle, nullptr);
  const std::string txt = fmt::format("\"node_id={}\"", kNodeId);
  for (std::string_view type : {"_zaph._tcp", "_wendro._tcp"}) {
    std::string last;
    EXPECT_TRUE(eventually([&] {
      last = browse(type);
      return last.find(resolved_line("wendro-live", type, 9178, txt)) != std::string::npos;
    })) << type << ":\n" << last;
  }

  handle.reset();
  EXPECT_TRUE(eventually([&] { return browse("_wendro._tcp").find("wendro-live") == std::string::npos; }));
}

TEST_F(PrivateResponder, NameHeldByAnotherLocalServiceGetsTheNextName) {
  publishers_.push_back(spawn({"avahi-publish", "-s", "wendro-live", "_wendro._tcp", "7000"}, dir_ / "publish.log"));
  ASSERT_TRUE(eventually([&] {
    return browse("_wendro._tcp").find(resolved_line("wendro-live", "_wendro._tcp", 7000, "")) != std::string::npos;
  }));

  auto handle = register_mdns({.bind = "0.0.0.0", .port = 9178}, create_avahi_responder,
                              [] { return std::string("wendro-live"); });
  ASSERT_NE(handle, nullptr);
  // avahi-browse writes the space and "#" of "wendro-live #2" as decimal escapes.
  std::string last;
  EXPECT_TRUE(eventually([&] {
    last = browse("_wendro._tcp");
    return last.find(resolved_line("wendro-live\\032\\0352", "_wendro._tcp", 9178, "")) != std::string::npos;
  })) << last;
  // The legacy type had no holder, so it keeps the name.
  EXPECT_TRUE(eventually([&] {
    return browse("_zaph._tcp").find(resolved_line("wendro-live", "_zaph._tcp", 9178, "")) != std::string::npos;
  }));
}

}  // namespace
}  // namespace wendro::daemon::mdns
