#include "daemon/server/http/limits.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace wendro::daemon::server {

namespace {
// Files the daemon keeps open beside its client connections.
constexpr std::size_t kReservedFiles = 256;
}  // namespace

std::size_t open_files_connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  auto soft = static_cast<std::size_t>(limit.rlim_cur);
  // A small limit still leaves the clients half of it.
  return std::min<std::size_t>(65536, std::max(soft / 2, soft > kReservedFiles ? soft - kReservedFiles : 0));
}

std::size_t raise_open_files_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace wendro::daemon::server
