/*
 * Brings up a D-Bus daemon and then an avahi-daemon in its own network namespace, with all their
 * files in one temporary folder. The two meet over a socket path in that folder, which network
 * namespaces do not separate. start() exports the bus address before spawning anything, so the
 * daemons, later publishers and this process all use the same bus. stop() ends the responder
 * before the bus it depends on, then deletes the folder; publishers are not tracked, so the caller
 * ends those.
 */
#include "tests/support/private_avahi.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/eventually.hpp"

extern char** environ;

namespace wendro::test_support {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Takes argv by value because posix_spawnp wants mutable char pointers, which point into these
// strings until the call returns. Returns -1 when the program could not be started.
pid_t spawn(std::vector<std::string> argv, const fs::path& output) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending lets several publishers share one log without overwriting each other.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A true result also reaps the child, so its pid must not be signalled or waited for afterwards.
bool exited(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; }

}  // namespace

bool on_path(std::string_view program) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // Empty PATH entries are skipped. For "/usr/bin:/usr/sbin:/sbin" the starts are 0, 9 and 19,
    // and the next, 25, is past the size of 24 and ends the loop.
    if (end > start && ::access((path.substr(start, end - start) + "/" + std::string(program)).c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

void PrivateAvahi::end(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Resetting the caller's pid makes a second call do nothing, as when stop() runs again from the
  // destructor.
  pid = -1;
}

std::string PrivateAvahi::start(const std::function<bool()>& ready) {
  if (::geteuid() != 0) return "a network namespace needs root";
  for (std::string_view p : {"avahi-daemon", "dbus-daemon", "unshare", "ip", "avahi-publish", "timeout"})
    if (!on_path(p)) return std::string(p) + " is not installed";

  char tmpl[] = "/tmp/wendro-mdns-XXXXXX";
  if (!::mkdtemp(tmpl)) return "cannot make a temporary folder";
  // Assigned only once mkdtemp has made the folder, so stop() never removes anything else. mkdtemp
  // writes the final name into tmpl.
  dir_ = tmpl;
  fs::create_directories(dir_ / "run");
  std::ofstream(dir_ / "avahi.conf") << "[server]\nhost-name=" << kHost
                                     << "\nallow-interfaces=lo\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n"
                                        "[wide-area]\nenable-wide-area=no\n"
                                        "[publish]\npublish-workstation=no\npublish-hinfo=no\n";
  const std::string bus = "unix:path=" + (dir_ / "bus").string();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);

  // --nofork keeps the bus under the spawned pid, which end() later signals.
  bus_pid_ = spawn({"dbus-daemon", "--config-file=/usr/share/dbus-1/system.conf", "--address=" + bus, "--nofork",
                    "--nopidfile"},
                   dir_ / "dbus.log");
  if (bus_pid_ <= 0 || !eventually([&] { return fs::exists(dir_ / "bus"); }, 5s))
    return "the private bus did not start: " + log_text("dbus.log");

  // The namespace has only lo; the private mount keeps the daemon's pid file and socket away
  // from any avahi-daemon of the machine.
  const std::string script = "ip link set lo up && ip link set lo multicast on && mkdir -p /run/avahi-daemon && "
                             "mount --bind " + (dir_ / "run").string() + " /run/avahi-daemon && "
                             "exec avahi-daemon -f " + (dir_ / "avahi.conf").string() +
                             " --no-drop-root --no-chroot --no-rlimits";
  // unshare without a fork option, and the script's exec, both replace the running program, so
  // this pid becomes avahi-daemon's own.
  avahi_pid_ = spawn({"unshare", "--net", "--mount", "sh", "-c", script}, dir_ / "avahi.log");
  bool gone = avahi_pid_ <= 0;
  bool up = !gone && eventually([&] {
    // Checked before ready(), so that a daemon that quits early ends the wait at once instead of
    // using up the 30 s.
    gone = exited(avahi_pid_);
    return gone || ready();
  }, 30s);
  // exited() has already reaped it; keeping the pid could make stop() signal an unrelated process
  // that got the same number.
  if (gone) avahi_pid_ = -1;
  if (gone || !up) return "no private avahi-daemon could start here: " + log_text("avahi.log");
  return {};
}

void PrivateAvahi::stop() {
  end(avahi_pid_);
  end(bus_pid_);
  if (!dir_.empty()) fs::remove_all(dir_);
  dir_.clear();
}

// Needs a successful start() first, for the bus address in the environment and the folder of the
// log.
pid_t PrivateAvahi::publish(std::vector<std::string> args) {
  args.insert(args.begin(), "avahi-publish");
  return spawn(std::move(args), dir_ / "publish.log");
}

std::string PrivateAvahi::log_text(std::string_view name) const {
  std::ifstream in(dir_ / name);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace wendro::test_support
