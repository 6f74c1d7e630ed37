// The process entry of wendrod: helper modes, version and help, then the layout migration
// command or the console daemon, which the program hands in.
#include <signal.h>

#include <cstdio>
#include <iostream>

#include "daemon/core/logging.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/core/process_modes.hpp"

namespace wendro::daemon {
namespace {

// The helper modes' bodies live with their subsystems; until they are built the modes refuse.
Result<void> not_built(std::string_view mode) { return failf("{}: this mode is not available in this build", mode); }

Result<void> choose_and_run(ArgList args, const ModeRunners& runners) {
  if (auto holder = parse_pty_hold_args(args)) {
    if (!*holder) return std::unexpected(holder->error());
    if (!runners.pty_hold) return not_built("pty-hold");
    return runners.pty_hold(**holder);
  }
  if (auto worked = member_file_worker_mode(args, runners)) return std::move(*worked);
  if (auto voice = parse_voice_worker_args(args)) {
    if (!*voice) return std::unexpected(voice->error());
    if (!runners.voice_worker) return not_built("voice-worker");
    return runners.voice_worker(**voice);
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
  auto migrated = runners.migrate_layout(args, std::cout);
  if (!migrated) return std::unexpected(migrated.error());
  if (*migrated) return {};
  // Not started by a service manager: always the console path here.
  return runners.run_daemon(args);
}

}  // namespace

int daemon_main(int argc, char** argv, const ModeRunners& runners) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  set_process_arguments(args);
  mirror_env_prefixes();
  // A closed client socket must not end the daemon.
  ::signal(SIGPIPE, SIG_IGN);
  auto result = choose_and_run(args, runners);
  std::cout.flush();
  shutdown_logging();
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().to_string().c_str());
    return 1;
  }
  return 0;
}

}  // namespace wendro::daemon
