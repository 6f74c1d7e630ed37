#include "daemon/session/lifecycle/process_liveness.hpp"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "util/platform/process/kill.hpp"

namespace wendro::daemon::session {
namespace {

// A zombie has ended; only its parent's wait is still due. Field 3 of /proc/<pid>/stat, after the
// parenthesised command name (which may itself hold spaces and parentheses).
bool is_zombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

bool process_is_alive(pid_t pid, std::optional<std::int64_t> recorded_start) {
  if (pid <= 0) return false;
  if (recorded_start) {
    auto started = platform::process_start_time(pid);
    if (!started || *started != *recorded_start) return false;
  } else if (::kill(pid, 0) != 0 && errno != EPERM) {
    return false;
  }
  return !is_zombie(pid);
}

}  // namespace wendro::daemon::session
