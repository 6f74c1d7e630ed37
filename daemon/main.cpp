/*
 * Starts the process by handing daemon_main the command line and one function for each mode it can
 * run, then returns its result as the exit status; choosing the mode is left to daemon_main.
 */
#include "daemon/core/process_modes.hpp"
#include "daemon/fs_worker/worker_loop.hpp"
#include "daemon/migration/migrate_layout_command.hpp"
#include "daemon/pty_holder/holder/server.hpp"
#include "daemon/startup/console_daemon.hpp"
#include "daemon/voice/worker_mode.hpp"

int main(int argc, char** argv) {
  using namespace wendro;
  return daemon::daemon_main(
      argc, argv,
      {.migrate_layout = migration::migrate_layout_command,
       .run_daemon = daemon::run_console_daemon,
       .pty_hold = [](const daemon::PtyHoldArgs& a) { return daemon::pty_holder::run_pty_holder(a.endpoint, a.session); },
       .fs_worker = daemon::fs_worker::run_member_file_worker,
       .voice_worker = daemon::voice::run_voice_worker_mode});
}
