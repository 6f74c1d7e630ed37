/*
 * Turns the system's process list into flat snapshots and answers questions about one root's tree
 * from them. The snapshot functions do the system reads, and `process_subtree` rebuilds the tree
 * from the parent pids, which both the agent check and the list of session processes rest on. A
 * snapshot must therefore contain the root itself, or both find nothing. `describe_process_tree`
 * goes its own way and reads a tree directly, with states and CPU times. Nothing is kept between
 * calls.
 */
#include "daemon/session_supervision/process_scan.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <set>

#include "util/platform/process/tree.hpp"
#include "util/platform/process/kill.hpp"

namespace wendro::daemon::session_supervision {

namespace {

// Coding agents whose programs are recognised in a session.
constexpr std::array<std::string_view, 6> kAgentPrograms{"claude", "codex", "opencode", "gemini", "aider", "amp"};
// Runtimes whose first argument is the program that really runs.
constexpr std::array<std::string_view, 5> kRuntimes{"node", "bun", "deno", "python", "python3"};

// The last path component, cut at its first ".".
std::string_view program_stem(std::string_view path) {
  // For "/opt/tools/codex.js" the directory part is removed and the rest is cut to "codex". A name
  // that begins with "." gives an empty stem, which matches no list entry.
  if (auto slash = path.find_last_of('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path.substr(0, path.find('.'));
}

bool in(std::string_view word, auto const& list) { return std::find(list.begin(), list.end(), word) != list.end(); }

}  // namespace

std::vector<ProcessRecord> snapshot_processes() {
  std::vector<ProcessRecord> out;
  auto listed = platform::list_processes();
  // A failed listing gives an empty snapshot, in which no root is found.
  if (!listed) return out;
  out.reserve(listed->size());
  for (const auto& p : *listed) {
    ProcessRecord r{.pid = static_cast<std::uint32_t>(p.pid), .name = p.name, .command = platform::read_cmdline(p.pid)};
    // A parent number of zero or below means no parent, so the record is filed under nobody's
    // children.
    if (p.ppid > 0) r.parent_pid = static_cast<std::uint32_t>(p.ppid);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<ProcessRecord> snapshot_process_trees(const std::vector<std::uint32_t>& roots) {
  if (!platform::kernel_lists_children()) return snapshot_processes();
  std::vector<ProcessRecord> out;
  std::set<std::uint32_t> seen;
  for (const auto root : roots) {
    const auto pid = platform::pid_from_number(root);
    // A root that is no valid pid, or whose tree cannot be read, is skipped while the other roots
    // still contribute.
    if (!pid) continue;
    auto tree = platform::process_tree(*pid);
    if (!tree) continue;
    for (const auto& p : *tree) {
      const auto number = static_cast<std::uint32_t>(p.pid);
      // Roots may repeat or lie inside each other's trees. A second record of the same pid would
      // appear twice among its parent's children in `process_subtree`, so only the first is kept.
      if (!seen.insert(number).second) continue;
      ProcessRecord r{.pid = number, .name = p.name, .command = platform::read_cmdline(p.pid)};
      if (p.ppid > 0) r.parent_pid = static_cast<std::uint32_t>(p.ppid);
      out.push_back(std::move(r));
    }
  }
  return out;
}

// One pass indexes the records by parent pid, then a queue walks them breadth first. The index and
// the queue hold pointers into `snapshot`, and copies are made only for the result.
std::vector<ProcessRecord> process_subtree(const std::vector<ProcessRecord>& snapshot, std::uint32_t root) {
  std::map<std::uint32_t, std::vector<const ProcessRecord*>> children;
  const ProcessRecord* top = nullptr;
  for (const auto& p : snapshot) {
    if (p.pid == root) top = &p;
    if (p.parent_pid) children[*p.parent_pid].push_back(&p);
  }
  std::vector<ProcessRecord> out;
  if (!top) return out;
  std::deque<const ProcessRecord*> queue{top};
  while (!queue.empty()) {
    const ProcessRecord* p = queue.front();
    queue.pop_front();
    out.push_back(*p);
    auto it = children.find(p->pid);
    if (it == children.end()) continue;
    auto kids = it->second;
    std::sort(kids.begin(), kids.end(), [](auto* a, auto* b) { return a->pid < b->pid; });
    // A root recorded as its own parent, or as a child of one of its descendants, would be queued
    // again and the walk would not end.
    for (auto* k : kids)
      if (k->pid != root) queue.push_back(k);
  }
  return out;
}

bool is_agent_program(const ProcessRecord& process) {
  if (in(program_stem(process.name), kAgentPrograms)) return true;
  if (process.command.empty()) return false;
  // The command is consulted when the short name does not match. For {"/usr/bin/node",
  // "/opt/codex.js"} the first stem is the runtime "node", so the second argument decides, and its
  // stem "codex" matches.
  const auto first = program_stem(process.command.front());
  if (in(first, kAgentPrograms)) return true;
  return in(first, kRuntimes) && process.command.size() > 1 && in(program_stem(process.command[1]), kAgentPrograms);
}

bool agent_in_process_tree(const std::vector<ProcessRecord>& snapshot, std::uint32_t root) {
  // The root is part of the tree, so an agent started as the session's own program counts too.
  auto tree = process_subtree(snapshot, root);
  return std::any_of(tree.begin(), tree.end(), [](const ProcessRecord& p) { return is_agent_program(p); });
}

std::vector<SessionProcess> describe_session_processes(const std::vector<ProcessRecord>& snapshot, std::uint32_t root) {
  std::vector<SessionProcess> out;
  auto tree = process_subtree(snapshot, root);
  // `process_subtree` puts the root first, so starting at 1 leaves it out. An empty tree skips the
  // loop.
  for (std::size_t i = 1; i < tree.size(); ++i) {
    const auto& p = tree[i];
    std::string command;
    for (const auto& arg : p.command) {
      if (!command.empty()) command += ' ';
      command += arg;
    }
    if (command.empty()) command = p.name;
    out.push_back({.command = std::move(command), .agent_started = is_agent_program(p)});
  }
  return out;
}

std::vector<StalledProcess> describe_process_tree(std::uint32_t root) {
  std::vector<StalledProcess> out;
  const auto pid = platform::pid_from_number(root);
  if (!pid) return out;
  auto tree = platform::process_tree(*pid);
  if (!tree) return out;
  for (const auto& p : *tree) {
    StalledProcess s{.pid = static_cast<std::uint32_t>(p.pid), .name = p.name, .state = std::string(1, p.state)};
    if (p.ppid > 0) s.parent_pid = static_cast<std::uint32_t>(p.ppid);
    s.cpu_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(p.cpu_time).count());
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace wendro::daemon::session_supervision
