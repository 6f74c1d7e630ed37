#pragma once
// What runs inside a session: the commands below the session's root process, from one snapshot
// of the machine's processes. Shells and wrappers are looked through; a shell running a command
// is reported with the command (and not looked into); a program a person started is reported
// with its command line; below a coding agent only the agent's shell commands are reported,
// marked as started by the agent. Each process is visited at most once, so parent links that
// form a cycle (pids reused) end the walk too.

#include <cstdint>
#include <vector>

#include "daemon/session_process/process_roles.hpp"
#include "protocol/session/process.hpp"
#include "util/error.hpp"

namespace wendro::daemon::session_process {

// Every process of the machine (from /proc): its program file's name (the kernel's short name
// when the file cannot be read), command line and parent. Blocking.
std::vector<ProcessEntry> snapshot_processes();

// The commands below `root_pid`, siblings in ascending pid order; empty when the root is gone.
std::vector<SessionProcess> list_session_processes(const std::vector<ProcessEntry>& snapshot, std::uint32_t root_pid);

// Whether the root or any process below it is a coding agent.
bool agent_in_process_tree(const std::vector<ProcessEntry>& snapshot, std::uint32_t root_pid);

// The shown text of a shell command: the script of an "eval '...'" wrapper (its escaped quotes
// "'\''" turned back into one quote), else the whole text; shortened for display.
std::string shell_command_text(std::string_view command);

// Blocking: one snapshot and the commands below `root_pid`.
std::vector<SessionProcess> scan_session_processes(std::uint32_t root_pid);

}  // namespace wendro::daemon::session_process
