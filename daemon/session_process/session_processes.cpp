#include "daemon/session_process/session_processes.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "util/platform/process/tree.hpp"

namespace wendro::daemon::session_process {
namespace {

using Kind = ProcessRole::Kind;

struct Tree {
  std::map<std::uint32_t, const ProcessEntry*> by_pid;
  std::map<std::uint32_t, std::vector<const ProcessEntry*>> children;
};

// The last entry of a pid wins; a process never counts as its own child.
Tree index_tree(const std::vector<ProcessEntry>& snapshot) {
  Tree t;
  for (const auto& e : snapshot) t.by_pid[e.pid] = &e;
  for (const auto& e : snapshot)
    if (e.parent_pid && *e.parent_pid != e.pid) t.children[*e.parent_pid].push_back(&e);
  for (auto& [_, list] : t.children)
    std::stable_sort(list.begin(), list.end(), [](const ProcessEntry* a, const ProcessEntry* b) { return a->pid < b->pid; });
  return t;
}

std::string person_command(const ProcessEntry& e) {
  if (e.args.empty()) return shorten_command_text(program_base_name(e.name));
  std::string text = program_base_name(e.args.front());
  for (std::size_t i = 1; i < e.args.size(); ++i) text += " " + e.args[i];
  return shorten_command_text(text);
}

}  // namespace

std::string shell_command_text(std::string_view command) {
  constexpr std::string_view kEval = "eval '", kEscaped = "'\\''";
  auto at = command.find(kEval);
  if (at == std::string_view::npos) return shorten_command_text(command);
  std::string_view rest = command.substr(at + kEval.size());
  std::string script;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '\'') {
      script += rest[i];
    } else if (rest.substr(i, kEscaped.size()) == kEscaped) {
      script += '\'';
      i += kEscaped.size() - 1;
    } else {
      break;
    }
  }
  return shorten_command_text(script);
}

std::vector<SessionProcess> list_session_processes(const std::vector<ProcessEntry>& snapshot, std::uint32_t root_pid) {
  enum class Mark { person, agent };
  const Tree tree = index_tree(snapshot);
  std::vector<SessionProcess> out;
  auto root = tree.by_pid.find(root_pid);
  if (root == tree.by_pid.end()) return out;

  std::vector<std::pair<const ProcessEntry*, Mark>> stack{{root->second, Mark::person}};
  std::set<std::uint32_t> visited;
  while (!stack.empty()) {
    auto [entry, mark] = stack.back();
    stack.pop_back();
    if (!visited.insert(entry->pid).second) continue;
    const bool is_root = entry == root->second;
    const ProcessRole role = classify_process(*entry);
    bool descend = true;
    switch (role.kind) {
      case Kind::shell_command:
        if (is_root) break;
        descend = false;
        if (mark == Mark::agent && program_base_name(entry->name) == "cmd") break;
        out.push_back({.command = shell_command_text(role.command), .agent_started = mark == Mark::agent});
        break;
      case Kind::agent:
        mark = Mark::agent;
        break;
      case Kind::other:
        if (is_root) break;
        descend = false;
        if (mark == Mark::person) out.push_back({.command = person_command(*entry), .agent_started = false});
        break;
      case Kind::helper:
        descend = false;
        break;
      case Kind::wrapper:
      case Kind::interactive_shell:
        break;
    }
    if (!descend) continue;
    if (auto kids = tree.children.find(entry->pid); kids != tree.children.end())
      for (auto it = kids->second.rbegin(); it != kids->second.rend(); ++it) stack.emplace_back(*it, mark);
  }
  return out;
}

bool agent_in_process_tree(const std::vector<ProcessEntry>& snapshot, std::uint32_t root_pid) {
  const Tree tree = index_tree(snapshot);
  auto root = tree.by_pid.find(root_pid);
  if (root == tree.by_pid.end()) return false;
  std::vector<const ProcessEntry*> stack{root->second};
  std::set<std::uint32_t> visited;
  while (!stack.empty()) {
    const ProcessEntry* e = stack.back();
    stack.pop_back();
    if (!visited.insert(e->pid).second) continue;
    if (classify_process(*e).kind == Kind::agent) return true;
    if (auto kids = tree.children.find(e->pid); kids != tree.children.end())
      stack.insert(stack.end(), kids->second.begin(), kids->second.end());
  }
  return false;
}

std::vector<ProcessEntry> snapshot_processes() {
  std::vector<ProcessEntry> out;
  auto listed = platform::list_processes();
  if (!listed) return out;
  out.reserve(listed->size());
  for (const auto& p : *listed) {
    ProcessEntry e{.args = platform::read_cmdline(p.pid), .pid = static_cast<std::uint32_t>(p.pid)};
    auto exe = platform::read_exe(p.pid);
    e.name = exe ? exe->filename().string() : p.name;
    if (p.ppid > 0) e.parent_pid = static_cast<std::uint32_t>(p.ppid);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<SessionProcess> scan_session_processes(std::uint32_t root_pid) {
  return list_session_processes(snapshot_processes(), root_pid);
}

}  // namespace wendro::daemon::session_process
