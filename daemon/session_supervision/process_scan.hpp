#pragma once
// What runs inside a session, read from the system's process list: one snapshot of every
// process, the tree below a session's root process, whether an agent program is in it, and the
// commands to show. All of it blocking; callers run it on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/session/process.hpp"
#include "protocol/session/stall.hpp"

namespace wendro::daemon::session_supervision {

struct ProcessRecord {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent_pid;
  std::string name;                   // the kernel's short name
  std::vector<std::string> command;  // the arguments; empty when unreadable
};

// Every process of the machine (those that end during the scan are left out).
std::vector<ProcessRecord> snapshot_processes();
// The trees below `roots` alone, as a snapshot `process_subtree` and `agent_in_process_tree`
// read the same as the full one: where the kernel lists children only the trees' own processes
// are read, however many others the machine runs; elsewhere it is one full scan.
std::vector<ProcessRecord> snapshot_process_trees(const std::vector<std::uint32_t>& roots);

// `root` and its descendants in the snapshot: the root first, then level by level, siblings by
// ascending pid. Empty when the root is not in it.
std::vector<ProcessRecord> process_subtree(const std::vector<ProcessRecord>& snapshot, std::uint32_t root);

// A coding agent's program, by its name or its command (the script a runtime runs counts).
bool is_agent_program(const ProcessRecord& process);
bool agent_in_process_tree(const std::vector<ProcessRecord>& snapshot, std::uint32_t root);
// The processes below the root (the session's own program is left out), in tree order: the
// command line joined by spaces (the name when it is unreadable), and whether it is an agent.
std::vector<SessionProcess> describe_session_processes(const std::vector<ProcessRecord>& snapshot, std::uint32_t root);

// The tree below `root` with states and CPU times, for a stall report; empty when it is gone.
std::vector<StalledProcess> describe_process_tree(std::uint32_t root);

}  // namespace wendro::daemon::session_supervision
