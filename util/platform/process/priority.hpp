#pragma once
// The daemon's own CPU priority: raised at start-up so that it stays responsive while the
// workloads it starts (held back at normal priority, util/platform/process/workload_containment.hpp) use the machine.

namespace wendro::platform {

// The nice value the daemon asks for (the high priority class of the daemon's other platforms).
inline constexpr int kDaemonNice = -5;

// Raises the calling process to kDaemonNice; logs the outcome and never fails, since a daemon
// without the privilege runs on at its current priority. Threads inherit the value, so this
// runs before the daemon starts any thread of its own.
void set_process_priority();

// Puts the calling thread (only it: a thread's nice value is its own here) at the lowest CPU
// priority, for background work that may take only time nothing else wants. Never fails; a
// thread that cannot be lowered runs on as it is.
void lower_current_thread_priority();

}  // namespace wendro::platform
