#pragma once
// Identifying a process by its start time and ending whole process trees.
//
// A pid recorded earlier may since have been given to another process. A process is therefore
// only ever killed by pid after its start time matched the one recorded with the pid, and every
// signal goes through a pidfd opened and checked first, so a pid reused in between is never hit.

#include <sys/types.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace wendro::platform {

// The process id a stored or received number names: none unless it lies in 1 to the largest
// pid_t. A number beyond that (a 64-bit field, an unsigned one past 2^31) would otherwise wrap
// into another process's id, or into a negative one, which names a whole process group.
template <std::integral N>
constexpr std::optional<pid_t> pid_from_number(N n) {
  if (std::cmp_less(n, 1) || std::cmp_greater(n, std::numeric_limits<pid_t>::max())) return std::nullopt;
  return static_cast<pid_t>(n);
}

// When the process started, as clock ticks since the Unix epoch: its start after boot
// (/proc/<pid>/stat) plus the boot time (/proc/stat "btime"), so the value does not repeat after
// a reboot. Only equality is meaningful. None when the process does not exist.
std::optional<std::int64_t> process_start_time(pid_t pid);

// `root`, every descendant, and every process of a session led by one of them (a shell's
// background jobs sit in process groups of their own and may have been re-parented), root
// first. When root is gone, what is left of the session it led.
std::vector<pid_t> process_tree_with_sessions(pid_t root);

// SIGKILL to every process of `process_tree_with_sessions(root)`, each through a pidfd that is
// checked to still name the process that was listed. Only for a pid known to be current now
// (a child not reaped yet, or the session id of a tree whose root ended): a number kept from
// earlier may since name another process, whose tree this would kill.
void kill_process_tree(pid_t root);

// The same for a root held by `root_pidfd` (a pidfd of `root`, such as a child's): the tree is
// listed from the pid and killed only when the pidfd shows root not yet reaped once the listing
// was read, so a pid handed to another process after the reap is never walked. False when root
// was reaped (or no pidfd was given) and nothing was signalled; a reaped root's leftover session
// members are then not looked for.
bool kill_process_tree_of(pid_t root, int root_pidfd);

// Kills the tree of `pid` only when its start time equals `start_time`; nothing without one.
// True when the tree was killed.
bool kill_process_if_same(pid_t pid, std::optional<std::int64_t> start_time);

}  // namespace wendro::platform
