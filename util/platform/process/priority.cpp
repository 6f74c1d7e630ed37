#include "util/platform/process/priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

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

void lower_current_thread_priority() {
  // Linux keeps a nice value per thread: PRIO_PROCESS with a thread id sets that thread's only.
  constexpr int kLowestNice = 19;
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLowestNice);
}

}  // namespace wendro::platform
