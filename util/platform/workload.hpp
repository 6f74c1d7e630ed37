#pragma once
// Containment of user workloads (terminal sessions, agents, plugin commands): the daemon may
// run at raised priority, and what it starts for users must not inherit that or starve the
// machine. Every process of a workload's tree is capped at normal priority (nice 0; nicer
// processes are left alone) and, where the daemon may manage a cgroup v2 with the cpu
// controller, moved into a per-label group with a low CPU weight.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace wendro::platform {

// The CPU weight of a workload group (cgroup v2 default is 100).
inline constexpr int kWorkloadCpuWeight = 40;

// The label naming a workload class: at most its first 64 characters; ASCII letters lowered,
// digits, "_" and "-" kept, anything else "-"; runs of "-" made one; "-" trimmed from both ends;
// "shared" when nothing remains.
std::string workload_label(std::string_view text);

// Moves the process into the label's cgroup with kWorkloadCpuWeight. False where cgroup v2 or
// its cpu controller is missing or not ours to manage.
bool assign_to_workload_cgroup(std::string_view label, pid_t pid);

// The process alone, without looking for descendants (which means reading every process on
// the machine): enough for one just started, whose children inherit what it was given.
void contain_process(std::string_view label, pid_t pid);

// One pass over the process and its descendants. Returns how many processes were seen.
std::size_t contain_process_tree(std::string_view label, pid_t pid);

// Contains the tree now, then again every `interval` for `repeats` times on a background
// thread, since a workload keeps starting children after its first moments. A pid of 0 does
// nothing.
void contain_workload(std::string label, pid_t pid, int repeats = 50,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(100));

}  // namespace wendro::platform
