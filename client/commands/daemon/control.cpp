/*
 * Starts, stops and restarts the daemon on this machine. An installed systemd unit is driven
 * through systemctl; otherwise the process is signalled or spawned directly, and the pid in the
 * data directory's lock file, checked against /proc, tells whether it runs. Both routes treat a
 * restart as a stop followed by a start, and poll until the change has taken effect or a limit
 * passes. A separate stop, which escalates to SIGKILL, uses the same pid check and polling.
 */
#include "client/commands/daemon/control.hpp"

#include <signal.h>

#include <cerrno>
#include <cstring>

#include <thread>

#include <fmt/format.h>

#include "client/config/dir.hpp"
#include "client/install/service_systemd.hpp"
#include "client/commands/daemon/local_commands.hpp"
#include "util/clock.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNotInstalled = "no wendrod service is installed on this machine (run `wendro install`)";
constexpr const char* kNotStopped = "the wendrod service did not stop within a minute";

std::optional<std::string> read_link(const fs::path& p) {
  std::error_code ec;
  auto target = fs::read_symlink(p, ec);
  if (ec) return std::nullopt;
  return target.string();
}

template <class Done>
bool wait_until(std::chrono::milliseconds limit, std::chrono::milliseconds poll, Done done) {
  // The condition is tested before the clock, so it runs at least once even with a zero limit, and
  // once more after the last sleep. The wait can therefore overrun: a limit of 1000 ms polled
  // every 300 ms tests at about 0, 300, 600, 900 and 1200 ms before giving up.
  const Clock& clock = Clock::real();
  for (auto end = clock.now_steady() + limit;;) {
    if (done()) return true;
    if (clock.now_steady() >= end) return false;
    std::this_thread::sleep_for(poll);
  }
}

// ---- A systemd unit.

struct Unit {
  bool user = false;
};

std::optional<Unit> installed_unit() {
  auto service = query_daemon_service();
  if (!service.installed) return std::nullopt;
  return Unit{.user = service.user_install};
}

Result<platform::RunOutput> systemctl(const Unit& unit, std::vector<std::string> args) {
  return install::ServiceLayer::from_environment().run(unit.user, std::move(args));
}

// "active", "inactive", "failed", "activating", ...
std::string unit_state(const Unit& unit) {
  // `systemctl is-active` exits with an error for a unit that is not active but still prints the
  // state, so the exit status is ignored and only the printed word is used.
  auto ran = systemctl(unit, {"is-active", "wendrod"});
  if (!ran) return "unknown";
  auto word = std::string(text::trim_space(ran->out));
  return word.empty() ? "unknown" : word;
}

Result<void> run_systemctl(const Unit& unit, const char* verb) {
  auto ran = systemctl(unit, {verb, "wendrod"});
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (!ran->status.success())
    return failf("systemctl {} wendrod failed ({}): {}", verb, ran->status.describe(), text::trim_space(ran->err));
  return {};
}

Result<void> control_unit(const Unit& unit, DaemonAction action, const DaemonWaits& waits) {
  if (action != DaemonAction::start) {
    if (auto stopped = run_systemctl(unit, "stop"); !stopped) return stopped;
    if (!wait_until(waits.stop, waits.poll, [&] { return unit_state(unit) != "active"; })) return fail(kNotStopped);
    if (action == DaemonAction::stop) return {};
  }
  if (auto started = run_systemctl(unit, "start"); !started) return started;
  std::string state;
  // The lambda stores each state it reads, so the failure message can name the last one seen.
  if (!wait_until(waits.start, waits.poll, [&] { return (state = unit_state(unit)) == "active"; }))
    return failf("the wendrod service did not start within 30 seconds (state: {})", state);
  return {};
}

// ---- A daemon of its own.

Result<void> stop_direct(const fs::path& data_dir, const DaemonWaits& waits) {
  auto pid = running_daemon_pid(data_dir);
  if (!pid) return {};  // not running: nothing to stop
  // The daemon drains its connections and sessions' links on SIGTERM; its holders live on.
  if (::kill(*pid, SIGTERM) != 0 && errno != ESRCH)
    return failf("signalling wendrod (pid {}): {}", *pid, std::strerror(errno));
  // Compares with the pid that was signalled, so the wait ends when no daemon is found or when a
  // different one has taken its place.
  if (!wait_until(waits.stop, waits.poll, [&] { return running_daemon_pid(data_dir) != pid; })) return fail(kNotStopped);
  return {};
}

Result<void> start_direct(const fs::path& data_dir, const DaemonWaits& waits) {
  // Starting a daemon that already runs succeeds without doing anything.
  if (running_daemon_pid(data_dir)) return {};
  auto binary = find_installed_daemon();
  if (!binary) return fail(kNotInstalled);
  // A session of its own, so that it outlives this command and its terminal; it writes its
  // own log file, so nothing is kept of its standard streams.
  platform::ProcessOptions options{.program = *binary,
                                   .in = platform::Stdio::null(),
                                   .out = platform::Stdio::null(),
                                   .err = platform::Stdio::null(),
                                   .new_session = true};
  auto child = platform::spawn(options);
  if (!child) return std::unexpected(std::move(child.error()).context("starting " + binary->string()));
  std::optional<platform::ExitStatus> ended;
  // True covers two outcomes: the child has exited, or the lock file names the child itself. The
  // exit is checked first, so a daemon that dies at startup is reported at once instead of after
  // the full limit.
  const bool up = wait_until(waits.start, waits.poll, [&] {
    if (auto status = child->try_wait(); status && *status) {
      ended = **status;
      return true;
    }
    return running_daemon_pid(data_dir) == child->pid();
  });
  // Must be tested before `up`, which is also true when the child has ended.
  if (ended)
    return failf("wendrod ended while starting ({}); its log is {}", ended->describe(),
                 (data_dir / "wendrod.log").string());
  if (!up) {
    // The child was still running when the time ran out. It is let go, not killed, and may yet
    // come up.
    child->detach();
    return fail("the wendrod service did not start within 30 seconds (state: starting)");
  }
  child->detach();
  return {};
}

}  // namespace

std::optional<pid_t> running_daemon_pid(const fs::path& data_dir) {
  auto text = platform::read_file(data_dir / "wendrod.lock", 64);
  if (!text) return std::nullopt;
  auto pid_text = text::trim_space(*text);
  // Digits only rules out a sign, since a negative number passed to kill would address a process
  // group or more. At most nine digits means at most 999999999, which fits a 32-bit pid.
  if (pid_text.empty() || pid_text.size() > 9 || pid_text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const fs::path proc = fs::path("/proc") / std::string(pid_text);
  // A stale lock names a dead or reused pid: only a process running the daemon counts, and
  // terminal holders run the same program with "pty-hold".
  auto exe = read_link(proc / "exe");
  // An unreadable link, as when the process has ended, counts as no running daemon.
  if (!exe) return std::nullopt;
  auto name = fs::path(*exe).filename().string();
  // Linux adds " (deleted)" to the link's target when the program file was removed while running,
  // as an upgrade can do; such a daemon still counts.
  if (name != "wendrod" && name != "wendrod (deleted)") return std::nullopt;
  auto cmdline = platform::read_file(proc / "cmdline", 1 << 16);
  if (!cmdline || cmdline->find("pty-hold") != std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(pid_text)));
}

// Allows the full grace period twice, first after SIGTERM and again after SIGKILL, so it can take
// about two periods. It succeeds at once when no daemon runs.
Result<void> stop_running_daemon(const fs::path& data_dir, std::chrono::milliseconds grace,
                                 std::chrono::milliseconds poll) {
  auto pid = running_daemon_pid(data_dir);
  if (!pid) return {};
  // ESRCH means the process ended between the lookup and the signal, which is the result wanted,
  // so it is not an error.
  if (::kill(*pid, SIGTERM) != 0 && errno != ESRCH)
    return failf("signalling wendrod (pid {}): {}", *pid, std::strerror(errno));
  if (wait_until(grace, poll, [&] { return running_daemon_pid(data_dir) != pid; })) return {};
  if (::kill(*pid, SIGKILL) != 0 && errno != ESRCH)
    return failf("killing wendrod (pid {}): {}", *pid, std::strerror(errno));
  if (!wait_until(grace, poll, [&] { return running_daemon_pid(data_dir) != pid; }))
    return failf("wendrod (pid {}) did not end even after SIGKILL", *pid);
  return {};
}

Result<void> control_daemon(DaemonAction action, const DaemonWaits& waits) {
  // An installed unit takes precedence, and the data directory is then not looked up at all.
  // Signalling or spawning the daemon directly would bypass systemd's own handling of the service.
  if (auto unit = installed_unit()) return control_unit(*unit, action, waits);
  auto data_dir = daemon_data_dir();
  if (!data_dir) return std::unexpected(std::move(data_dir.error()));
  if (action != DaemonAction::start) {
    if (auto stopped = stop_direct(*data_dir, waits); !stopped) return stopped;
    if (action == DaemonAction::stop) return {};
  }
  return start_direct(*data_dir, waits);
}

}  // namespace wendro::client
