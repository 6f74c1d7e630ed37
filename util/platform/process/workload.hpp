#pragma once
// Containment of user workloads (terminal sessions, agents, plugin commands): the daemon may
// run at raised priority, and what it starts for users must not inherit that or starve the
// machine. Every process of a workload's tree is capped at normal priority (nice 0; nicer
// processes are left alone) and, where the daemon may manage a cgroup v2 with the cpu
// controller, moved into a per-label group with a low CPU weight.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/platform/unique_fd.hpp"

namespace wendro::platform {

// The CPU weight of a workload group (cgroup v2 default is 100).
inline constexpr int kWorkloadCpuWeight = 40;

// The label naming a workload class: at most its first 64 characters; ASCII letters lowered,
// digits, "_" and "-" kept, anything else "-"; runs of "-" made one; "-" trimmed from both ends;
// "shared" when nothing remains.
std::string workload_label(std::string_view text);

// Finds out once, ahead of the first containment, whether this process may manage workload
// groups (three small reads): a process that contains its first workload on a reply's path
// (a terminal holder) does this while it waits for the request.
void find_workload_groups();

// Moves the process into the label's cgroup with kWorkloadCpuWeight. False where cgroup v2 or
// its cpu controller is missing or not ours to manage.
bool assign_to_workload_cgroup(std::string_view label, pid_t pid);

// The label's group (kWorkloadCpuWeight) as its open `cgroup.procs`, for a child to join before
// its program runs (`ProcessOptions::workload_group_fd`); not valid where
// `assign_to_workload_cgroup` would fail.
UniqueFd open_workload_group(std::string_view label);

// One pass over the process and its descendants (`contain_workload_process` for each). Returns
// how many processes were seen; 0 once the root is gone. The spawn sites start the repeated
// passes through `contain_workload` (util/platform/process/workload_containment.hpp); a process just started needs
// only `contain_workload_process`, since its children inherit what it was given.
std::size_t contain_process_tree(std::string_view label, pid_t pid);

}  // namespace wendro::platform
