// The console daemon: the layout migration hand-off, the run, and the restart a run asked for.
#include "daemon/startup/console_daemon.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "daemon/core/logging.hpp"
#include "daemon/migration/cutover.hpp"
#include "daemon/node_update/colocated_cli.hpp"
#include "daemon/startup/run_daemon.hpp"
#include "daemon/startup/config.hpp"
#include "daemon/startup/heap_arenas.hpp"
#include "util/http/platform.hpp"
#include "util/log/log.hpp"
#include "util/self_replace/guarded_swap.hpp"

namespace wendro::daemon {
namespace {

// The running executable's path.
Result<std::string> own_executable() {
  char exe[4096];
  auto n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) return failf("reading the executable path: {}", std::strerror(errno));
  return std::string(exe, static_cast<std::size_t>(n));
}

// The cutover's view of this process, with the client beside the daemon put in place first.
migration::CutoverEnvironment cutover_environment() {
  auto env = migration::default_cutover_environment();
  if (env.exe) {
    env.install_cli = [exe = *env.exe, version = env.version]() {
      return node_update::install_colocated_cli(
          {.daemon_exe = exe, .version = version, .platform = std::string(http::platform_name())});
    };
  }
  env.cli_version = [](const std::filesystem::path& cli) { return node_update::read_exe_version(cli); };
  return env;
}

}  // namespace

Result<void> run_console_daemon(ArgList args) {
  limit_heap_arenas();  // before any thread starts
  init_logging(false, args);
  static const Log log("wendrod");
  // A helper that took over the layout migration replaces this daemon, so it must not start.
  const auto cutover = cutover_environment();
  if (auto handed_over = migration::layout_cutover(cutover); !handed_over)
    log.error("Wendro migration handoff was not launched; continuing under zaphd",
              {kv("error", handed_over.error().to_string())});
  else if (*handed_over)
    return {};
  // Under the former daemon's name the rollback backup is staged now, so a later start can cut over.
  if (auto staged = migration::stage_rollback_backup_at_start(cutover); !staged)
    log.warn("Wendro rollback backup is not ready; self-update will remain blocked",
             {kv("error", staged.error().to_string())});
  auto restart_requested = std::make_shared<std::atomic<bool>>(false);
  auto result = run_daemon(args, restart_requested);
  if (!restart_requested->load()) return result;
  // The desktop application restarts a node it runs; a console daemon restarts itself.
  if (is_managed_by_app()) {
    log.info("restart requested - exiting for the app to restart the node");
    return result;
  }
  // An update swaps its verified build in and confirms it answers; on failure the kept build
  // is back in place and started again, with the same arguments.
  if (auto swap = self_replace::take_pending_swap()) {
    swap->args.assign(args.begin(), args.end());
    // Under systemd the unit starts the new build: swap the file and ask for the restart.
    if (self_replace::under_service_manager()) {
      if (auto swapped = self_replace::swap_for_service_manager(*swap); !swapped) {
        log.error("update not installed; the service restarts the previous executable",
                  {kv("error", swapped.error().to_string())});
      } else if (auto watch = self_replace::start_service_swap_watch(*swap); !watch) {
        // Without the watch a new build that never answers would stay in place.
        log.error("the new executable is not watched; rolling back to the previous executable",
                  {kv("error", watch.error().to_string())});
        if (std::rename(self_replace::kept_path(swap->target).c_str(), swap->target.c_str()) != 0)
          log.error("the previous executable could not be put back", {kv("error", std::string(std::strerror(errno)))});
      } else {
        log.info("watching the new executable answer", {kv("watch_pid", std::int64_t{*watch})});
      }
      log.info("exiting for the service manager to start the daemon again",
               {kv("status", std::int64_t{self_replace::kRestartIntoUpdateStatus})});
      ::wendro::log::flush();
      std::exit(self_replace::kRestartIntoUpdateStatus);
    }
    log.info("restart requested - swapping in the staged update", {kv("version", swap->version)});
    auto swapped = self_replace::swap_and_confirm(*swap);
    if (swapped) return {};
    log.error("update not installed; restarting the previous executable", {kv("error", swapped.error().to_string())});
    auto again = self_replace::start_detached(swap->target, swap->args);
    if (!again) return failf("restart spawn failed: {}", again.error().to_string());
    return {};
  }
  log.info("restart requested - spawning new daemon process");
  auto exe = own_executable();
  if (!exe) return std::unexpected(std::move(exe.error()));  // no log line: nothing was tried
  // The new process gets this one's arguments: without its --config it would start another
  // node, from the default configuration and data.
  auto spawned = self_replace::start_detached(*exe, std::vector<std::string>(args.begin(), args.end()));
  if (!spawned) {
    log.error("failed to spawn new daemon process after restart request", {kv("error", spawned.error().to_string())});
    return failf("restart spawn failed: {}", spawned.error().to_string());
  }
  return {};
}

}  // namespace wendro::daemon
