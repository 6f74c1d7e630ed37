#include "daemon/run_daemon.hpp"

#include "daemon/instance_lock.hpp"
#include "daemon/paths.hpp"

namespace wendro::daemon {

Result<void> run_daemon(ArgList, std::shared_ptr<std::atomic<bool>>) {
  auto dir = ensure_data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()).context("cannot determine data directory for instance lock"));
  auto probe = system_process_probe();
  auto lock = acquire_instance_lock(*dir, *probe);
  if (!lock) return std::unexpected(std::move(lock.error()).context("failed to acquire single-instance lock"));
  return fail("serving is not built yet");
}

}  // namespace wendro::daemon
