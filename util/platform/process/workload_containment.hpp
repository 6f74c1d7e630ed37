#pragma once
// Holding what the daemon starts for users (a terminal's child, an agent program) and every
// process below it at normal priority, in a group of its own with a low CPU weight where this
// machine lets us manage one. A workload keeps starting processes after its first moments, so
// the first pass is repeated for five seconds by a task on a loop, each pass on a blocking pool.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

namespace wendro::platform {

inline constexpr int kContainmentPasses = 50;
inline constexpr std::chrono::milliseconds kContainmentInterval{100};

// The root process of a workload and the text naming it (a session or agent id); workloads
// whose ids reduce to one label (`workload_label`) share one group.
struct Workload {
  std::string id;
  pid_t root_pid = 0;
};

// One process: its priority capped at normal (a nicer process keeps its own) and, where
// possible, moved into the workload's group. True when the process is held at normal priority
// or nicer afterwards; false for a pid of 0 or a process that cannot be reached.
bool contain_workload_process(std::string_view workload_id, pid_t pid);

// One pass over the root and every process below it; a process that ends meanwhile is skipped.
void contain_workload_tree(const Workload& workload);

// The repeated passes as a task: `passes` times a wait of `interval`, then one pass on `pool`.
boost::asio::awaitable<void> repeat_workload_containment(Workload workload, boost::asio::thread_pool& pool,
                                                         int passes = kContainmentPasses,
                                                         std::chrono::milliseconds interval = kContainmentInterval);

// One pass now, then the repeated passes as a task on `loop` (`pool` outlives it). A root of 0
// does nothing.
void start_workload_containment(const boost::asio::any_io_executor& loop, boost::asio::thread_pool& pool, Workload workload,
                                int passes = kContainmentPasses, std::chrono::milliseconds interval = kContainmentInterval);

// Names the loop and pool `contain_workload` repeats its passes on, for as long as the returned
// registration is held (a newer registration replaces it). Both outlive the registration.
[[nodiscard]] std::shared_ptr<void> use_containment_runtime(boost::asio::any_io_executor loop, boost::asio::thread_pool& pool);

// What a spawn site calls with its new process ("pty" or "sdk" for `kind`): one pass now, the
// repeated passes on the registered runtime (none without one), and the debug line "contained
// spawned workload process tree". Without a process id nothing happens.
void contain_workload(std::optional<pid_t> root_pid, std::string_view workload_id, std::string_view kind);

}  // namespace wendro::platform
