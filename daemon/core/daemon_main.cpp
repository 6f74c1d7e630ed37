// The process entry of wendrod: helper modes, version and help, the layout migration command,
// then the console daemon.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "daemon/logging.hpp"
#include "daemon/migration/cutover.hpp"
#include "daemon/migration/migrate_layout_command.hpp"
#include "daemon/paths.hpp"
#include "daemon/process_modes.hpp"
#include "daemon/run_daemon.hpp"
#include "daemon/startup_config.hpp"

extern char** environ;

namespace wendro::daemon {
namespace {

// The helper modes' bodies live with their subsystems; until they are built the modes refuse.
Result<void> not_built(std::string_view mode) { return failf("{}: this mode is not available in this build", mode); }

// The running executable's path.
Result<std::string> own_executable() {
  char exe[4096];
  auto n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) return failf("reading the executable path: {}", std::strerror(errno));
  return std::string(exe, static_cast<std::size_t>(n));
}

// Starts a fresh copy of the executable with no arguments, detached, stdio on /dev/null.
// Fails with the system's message.
Result<void> spawn_replacement(std::string exe) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  return {};
}

Result<void> run_console_daemon(ArgList args) {
  init_logging(false, args);
  static const Log log("wendrod");
  // A helper that took over the layout migration replaces this daemon, so it must not start.
  if (auto handed_over = migration::layout_cutover(); !handed_over)
    log.error("Wendro migration handoff was not launched; continuing under zaphd",
              {kv("error", handed_over.error().to_string())});
  else if (*handed_over)
    return {};
  auto restart_requested = std::make_shared<std::atomic<bool>>(false);
  auto result = run_daemon(args, restart_requested);
  if (!restart_requested->load()) return result;
  // The desktop application restarts a node it runs; a console daemon restarts itself.
  if (is_managed_by_app()) {
    log.info("restart requested - exiting for the app to restart the node");
    return result;
  }
  log.info("restart requested - spawning new daemon process");
  auto exe = own_executable();
  if (!exe) return std::unexpected(std::move(exe.error()));  // no log line: nothing was tried
  auto spawned = spawn_replacement(std::move(*exe));
  if (!spawned) {
    log.error("failed to spawn new daemon process after restart request", {kv("error", spawned.error().to_string())});
    return failf("restart spawn failed: {}", spawned.error().to_string());
  }
  return {};
}

Result<void> choose_and_run(ArgList args) {
  if (auto holder = parse_pty_hold_args(args)) {
    if (!*holder) return std::unexpected(holder->error());
    return not_built("pty-hold");
  }
  if (is_fs_worker_mode(args)) return not_built("fs-worker");
  if (auto voice = parse_voice_worker_args(args)) {
    if (!*voice) return std::unexpected(voice->error());
    return not_built("voice-worker");
  }
  switch (find_info_request(args)) {
    case InfoRequest::version:
      std::cout << version_line() << '\n';
      return {};
    case InfoRequest::help:
      std::cout << usage_text() << '\n';
      return {};
    case InfoRequest::none:
      break;
  }
  auto migrated = migration::migrate_layout_command(args, std::cout);
  if (!migrated) return std::unexpected(migrated.error());
  if (*migrated) return {};
  // Not started by a service manager: always the console path here.
  return run_console_daemon(args);
}

}  // namespace

int daemon_main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  set_process_arguments(args);
  mirror_env_prefixes();
  // A closed client socket must not end the daemon.
  ::signal(SIGPIPE, SIG_IGN);
  auto result = choose_and_run(args);
  std::cout.flush();
  shutdown_logging();
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().to_string().c_str());
    return 1;
  }
  return 0;
}

}  // namespace wendro::daemon
