/*
 * Reads the end of the daemon's log file on request, limited both in lines and in bytes.
 */
#include "daemon/core/log_tail.hpp"

#include <sys/stat.h>

#include "daemon/core/paths.hpp"
#include "util/platform/files/tail.hpp"

namespace wendro::daemon {

Result<std::vector<std::string>> daemon_log_tail(std::size_t count) {
  constexpr std::uint64_t kBudget = 16777216;
  auto dir = ensure_data_dir();
  if (!dir) return std::unexpected(dir.error());
  auto path = *dir / "wendrod.log";
  struct stat st {};
  // Any stat failure, not just a missing file, ends here as a successful one-line result.
  if (::stat(path.c_str(), &st) != 0) return std::vector<std::string>{"(no log file found)"};
  return platform::tail_lines(path, count, kBudget);
}

}  // namespace wendro::daemon
