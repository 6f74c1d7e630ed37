#pragma once
// The daemon's run function: start-up phases, serving, and the stop sequence.

#include <atomic>
#include <memory>

#include "util/error.hpp"
#include "daemon/core/process_modes.hpp"

namespace wendro::daemon {

// Runs until the daemon has drained and stopped. Sets *restart_requested when a restart was
// asked for during the run.
Result<void> run_daemon(ArgList args, std::shared_ptr<std::atomic<bool>> restart_requested);

// The main loop's thread count: one per CPU the calling thread may run on (its affinity, which
// `taskset` or a container's CPU set narrows), at least one; the machine's count when the
// affinity cannot be read. More threads than usable CPUs only compete with the serving threads.
unsigned main_loop_thread_count();

}  // namespace wendro::daemon
