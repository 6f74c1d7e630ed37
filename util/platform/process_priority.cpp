/*
 * Gives the calling process the nice value kDaemonNice. A refusal by the system is only logged as
 * a warning, and the process carries on at the priority it had.
 */
#include "util/platform/process_priority.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "util/log/log.hpp"

namespace wendro::platform {

void set_process_priority() {
  static const log::Log log("wendro_daemon::priority");
  if (::setpriority(PRIO_PROCESS, 0, kDaemonNice) != 0) {
    log.warn("could not raise CPU priority - continuing with default", {log::kv("error", std::strerror(errno))});
    return;
  }
  log.info("raised CPU priority (HIGH_PRIORITY_CLASS)");
}

}  // namespace wendro::platform
