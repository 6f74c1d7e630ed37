/*
 * Caps a workload's processes at normal priority and tries to move them into the label's cgroup,
 * first at once and then in timed passes that catch processes started later. With a live runtime
 * registered through use_containment_runtime, contain_workload makes the first pass on the calling
 * thread and spawns the rest on that runtime's loop, which hands the work to the pool. Without one
 * it makes a single pass. The mutex-guarded registry is what the two calls share.
 */
#include "util/platform/process/workload_containment.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <exception>
#include <mutex>

#include <boost/asio/co_spawn.hpp>

#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "util/platform/process/tree.hpp"
#include "util/platform/process/workload.hpp"
#include "util/run_blocking.hpp"

namespace wendro::platform {

namespace {

const log::Log& priority_log() {
  static const log::Log log("wendro_daemon::priority");
  return log;
}

struct ContainmentRuntime {
  boost::asio::any_io_executor loop;
  boost::asio::thread_pool* pool = nullptr;
};

struct Registry {
  std::mutex mutex;
  std::weak_ptr<ContainmentRuntime> current;
};

// Never destroyed: a workload may be started while the process ends.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

bool contain_workload_process(std::string_view workload_id, pid_t pid) {
  if (pid <= 0) return false;
  // A nice value of -1 looks the same as the error return, so only errno, cleared beforehand,
  // tells them apart.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (errno != 0) return false;  // gone, or not ours to see
  // Nice 10 stays as it is and counts as held; nice -5 is set to 0, and a refused change makes the
  // result false.
  bool held = nice >= 0 || ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 0) == 0;
  // The group is best effort: without cgroup v2 and its cpu controller the priority cap is all
  // the containment this machine offers.
  assign_to_workload_cgroup(workload_label(workload_id), pid);
  return held;
}

void contain_workload_tree(const Workload& workload) { contain_process_tree(workload.id, workload.root_pid); }

boost::asio::awaitable<void> repeat_workload_containment(Workload workload, boost::asio::thread_pool& pool, int passes,
                                                         std::chrono::milliseconds interval) {
  auto pass = [&workload] {
    contain_workload_tree(workload);
    return true;
  };
  // The wait comes first because start_workload_containment has already made a pass: with passes
  // at 3 the tree is walked four times in all, and zero adds none.
  for (int i = 0; i < passes; ++i) {
    co_await Clock::real().wait_for(interval);
    co_await run_blocking(pool, pass);
  }
}

void start_workload_containment(const boost::asio::any_io_executor& loop, boost::asio::thread_pool& pool, Workload workload,
                                int passes, std::chrono::milliseconds interval) {
  if (workload.root_pid <= 0) return;
  contain_workload_tree(workload);
  // Copied before the move below, since the completion handler still needs the id for its log
  // line.
  std::string id = workload.id;
  boost::asio::co_spawn(loop, repeat_workload_containment(std::move(workload), pool, passes, interval),
                        [id = std::move(id)](std::exception_ptr error) {
                          if (!error) return;
                          try {
                            std::rethrow_exception(error);
                          } catch (const std::exception& e) {
                            priority_log().warn("workload containment passes ended by an error",
                                                {log::kv("workload_id", id), log::kv("error", e.what())});
                          } catch (...) {
                            priority_log().warn("workload containment passes ended by an error", {log::kv("workload_id", id)});
                          }
                        });
}

std::shared_ptr<void> use_containment_runtime(boost::asio::any_io_executor loop, boost::asio::thread_pool& pool) {
  auto runtime = std::make_shared<ContainmentRuntime>(ContainmentRuntime{.loop = std::move(loop), .pool = &pool});
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Only a weak reference is kept, so the registration ends when the last returned handle is
  // dropped; a later call replaces an earlier one.
  r.current = runtime;
  return runtime;
}

void contain_workload(std::optional<pid_t> root_pid, std::string_view workload_id, std::string_view kind) {
  if (!root_pid || *root_pid <= 0) return;
  Workload workload{.id = std::string(workload_id), .root_pid = *root_pid};
  std::shared_ptr<ContainmentRuntime> runtime;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Null once that handle is gone, which leads to the single pass below.
    runtime = r.current.lock();
  }
  if (runtime)
    start_workload_containment(runtime->loop, *runtime->pool, std::move(workload));
  else
    contain_workload_tree(workload);
  priority_log().debug("contained spawned workload process tree",
                       {log::kv("root_pid", *root_pid), log::kv("kind", kind), log::kv("workload_id", workload_id)});
}

}  // namespace wendro::platform
