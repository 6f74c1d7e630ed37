#include "util/platform/workload_containment.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "util/log/log.hpp"
#include "util/platform/process_tree.hpp"
#include "util/platform/workload.hpp"

namespace wendro::platform {

bool contain_workload_process(std::string_view workload_id, pid_t pid) {
  if (pid <= 0) return false;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (errno != 0) return false;  // gone, or not ours to see
  bool held = nice >= 0 || ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 0) == 0;
  // The group is best effort: without cgroup v2 and its cpu controller the priority cap is all
  // the containment this machine offers.
  assign_to_workload_cgroup(workload_label(workload_id), pid);
  return held;
}

void contain_workload_tree(const Workload& workload) { contain_process_tree(workload.id, workload.root_pid); }

void repeat_workload_containment(const Workload& workload, int passes, std::chrono::milliseconds interval) {
  for (int i = 0; i < passes; ++i) {
    std::this_thread::sleep_for(interval);
    contain_workload_tree(workload);
  }
}

void start_workload_containment(Workload workload, int passes, std::chrono::milliseconds interval) {
  if (workload.root_pid <= 0) return;
  contain_workload_tree(workload);
  try {
    std::thread([workload = std::move(workload), passes, interval] {
      repeat_workload_containment(workload, passes, interval);
    }).detach();
  } catch (const std::system_error& e) {
    static const log::Log log("wendro_daemon::priority");
    log.warn("could not start the workload containment thread; later children stay uncontained",
             {log::kv("workload_id", workload.id), log::kv("error", e.what())});
  }
}

void contain_workload(std::optional<pid_t> root_pid, std::string_view workload_id, std::string_view kind) {
  if (!root_pid || *root_pid <= 0) return;
  start_workload_containment(Workload{.id = std::string(workload_id), .root_pid = *root_pid});
  static const log::Log log("wendro_daemon::priority");
  log.debug("contained spawned workload process tree",
            {log::kv("root_pid", *root_pid), log::kv("kind", kind), log::kv("workload_id", workload_id)});
}

}  // namespace wendro::platform
