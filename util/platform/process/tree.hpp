#pragma once
// Snapshots of the running processes from /proc: parents, groups, CPU times, and the tree of
// descendants below a process.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace wendro::platform {

struct ProcessInfo {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgid = 0;
  pid_t sid = 0;  // session id
  std::string name;  // the kernel's short name (comm)
  char state = '?';
  std::chrono::nanoseconds cpu_time{0};  // user + system time of the process itself
  unsigned long long start_ticks = 0;    // start time after boot in clock ticks, tells reused pids apart
};

// One process, or nullopt when it does not exist (any more).
std::optional<ProcessInfo> read_process(pid_t pid);
// Every process visible in /proc; processes that end during the scan are left out.
Result<std::vector<ProcessInfo>> list_processes();
// The session id of every process visible in /proc, as (pid, session id) pairs: one getsid call
// a process, with no file of its own opened or formatted by the kernel, so a machine of hundreds
// of processes is scanned for a session's members in a fraction of what `list_processes` costs.
// Processes that end during the scan are left out.
struct SessionOf {
  pid_t pid = 0;
  pid_t sid = 0;
};
Result<std::vector<SessionOf>> list_session_ids();
// `root` and all its descendants, root first then breadth first, siblings by ascending pid.
// Empty when root is gone. Where the kernel lists each task's children, only the tree's own
// processes are read; elsewhere it is one scan of the whole process table.
Result<std::vector<ProcessInfo>> process_tree(pid_t root);
// Whether the kernel lists each task's children (/proc/<pid>/task/<tid>/children).
bool kernel_lists_children();
// The children of every thread of `pid`, ascending; empty when it is gone or the kernel does
// not list children.
std::vector<pid_t> children_of(pid_t pid);
// The processes an orphan of `info`'s descendants would be handed to when `info` is their
// reaper (a subreaper or init): the kernel hands orphans to the reaper's first live thread, its
// leader unless that has ended, so one children file is read where the leader runs, and every
// thread's (`children_of`) where it does not. Ascending; empty when the kernel does not list
// children.
std::vector<pid_t> reaper_children_of(const ProcessInfo& info);
// The sum of the CPU times of a tree.
std::chrono::nanoseconds total_cpu_time(const std::vector<ProcessInfo>& tree);

// The command line (arguments split at NUL), empty for kernel threads or when unreadable.
std::vector<std::string> read_cmdline(pid_t pid);
// The program file of a process (the " (deleted)" mark removed), nullopt when unreadable.
std::optional<std::filesystem::path> read_exe(pid_t pid);

}  // namespace wendro::platform
