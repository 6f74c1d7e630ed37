#include "util/platform/process/kill.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "util/platform/files/private_files.hpp"
#include "util/platform/process/tree.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::platform {
namespace {

std::optional<std::int64_t> read_boot_time_seconds() {
  auto text = read_file("/proc/stat");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  constexpr std::string_view kKey = "\nbtime ";
  auto at = rest.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(at + kKey.size());
  std::int64_t value = 0;
  if (std::from_chars(rest.data(), rest.data() + rest.size(), value).ec != std::errc{}) return std::nullopt;
  return value;
}

// Read once: the kernel formats all of /proc/stat (every CPU's counters, every interrupt) for
// the one line, and every holder start and tree kill asks.
std::optional<std::int64_t> boot_time_seconds() {
  static const std::optional<std::int64_t> boot = read_boot_time_seconds();
  return boot ? boot : read_boot_time_seconds();
}

long ticks_per_second() {
  long t = ::sysconf(_SC_CLK_TCK);
  return t > 0 ? t : 100;
}

// Signals `info.pid` only when the pid still names the process that was listed; the pidfd it
// went through, which keeps naming that process. None when that process has ended (or its pid
// names another one): its children may have moved away by now.
UniqueFd signal_listed(const ProcessInfo& info, int sig) {
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, info.pid, 0)));
  if (!pidfd) return {};
  auto now = read_process(info.pid);
  if (!now || now->start_ticks != info.start_ticks || now->state == 'Z' || now->state == 'X') return {};
  if (::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0) != 0) return {};
  return pidfd;
}

// Whether the process `pidfd` names has not been reaped yet (a zombie has not): until it is, its
// pid is not given to another process. EPERM (another user's process) also says it is there.
bool not_reaped(int pidfd) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno == EPERM;
}

// The walk both listings share: root (when it is still there) and the members of the session
// it led, then breadth first each process's children and, for a session leader below root, the
// members of its session. `children(p)` and `members(sid)` give what the listing knows of them.
template <class Children, class Members>
std::vector<ProcessInfo> walk_tree_with_sessions(pid_t root, std::optional<ProcessInfo> top, Children children,
                                                 Members members) {
  // A session keeps its leader's pid as its id after the leader ended, and the kernel does
  // not hand out a pid that is still a session id: the members of root's session are found
  // even when root is gone.
  std::vector<ProcessInfo> out;
  std::set<pid_t> seen;
  std::deque<ProcessInfo> queue;
  if (top) {
    seen.insert(root);
    queue.push_back(std::move(*top));
  }
  for (auto& q : members(root))
    if (seen.insert(q.pid).second) queue.push_back(std::move(q));
  while (!queue.empty()) {
    ProcessInfo p = std::move(queue.front());
    queue.pop_front();
    for (auto& q : children(p)) {
      // A child cannot have started before its parent: this skips a reused pid's stale link.
      if (q.start_ticks < p.start_ticks) continue;
      if (seen.insert(q.pid).second) queue.push_back(std::move(q));
    }
    if (p.sid == p.pid && p.pid != root)
      for (auto& q : members(p.pid))
        if (seen.insert(q.pid).second) queue.push_back(std::move(q));
    out.push_back(std::move(p));
  }
  return out;
}

// From one scan of the whole process table (kernels that do not list children).
std::vector<ProcessInfo> tree_with_sessions_scanned(pid_t root) {
  auto all = list_processes();
  if (!all) return {};
  std::multimap<pid_t, const ProcessInfo*> by_parent, by_session;
  std::optional<ProcessInfo> top;
  for (auto& p : *all) {
    by_parent.emplace(p.ppid, &p);
    by_session.emplace(p.sid, &p);
    if (p.pid == root) top = p;
  }
  auto listed = [](auto range) {
    std::vector<ProcessInfo> found;
    for (auto it = range.first; it != range.second; ++it) found.push_back(*it->second);
    return found;
  };
  return walk_tree_with_sessions(
      root, std::move(top), [&](const ProcessInfo& p) { return listed(by_parent.equal_range(p.pid)); },
      [&](pid_t sid) { return listed(by_session.equal_range(sid)); });
}

// Whether this process takes the orphans of its descendants: the init of its pid namespace,
// or a subreaper. Another process's flag cannot be read; only this one's.
bool this_process_reaps() {
  if (::getpid() == 1) return true;
  int reaper = 0;
  return ::prctl(PR_GET_CHILD_SUBREAPER, &reaper) == 0 && reaper != 0;
}

// Where the members of root's sessions can be that are not below root: a session only grows by
// forks of its members, so each such member lost its parent and was handed to the nearest
// subreaper among that parent's ancestors, or to the init of its pid namespace. Those are in
// root's tree (found by the walk) or above root: the children of root's ancestors that reap
// are the only other candidates. An ancestor that does not reap only has children it forked
// itself, none of them in root's session. Of the ancestors, only this process is known to reap
// or not: one that does is the nearest reaper above every process of root's tree (none reaches
// past it), and one that does not is passed over. While root runs its ancestors are known and
// few; once it has ended they are not, and every process's session is looked at.
std::multimap<pid_t, pid_t> session_candidates(const std::optional<ProcessInfo>& top) {
  std::multimap<pid_t, pid_t> by_session;
  if (!top) {
    if (auto sessions = list_session_ids())
      for (const auto& s : *sessions) by_session.emplace(s.sid, s.pid);
    return by_session;
  }
  // Such a member sits under its reaper's first live thread, which is read alone: init and
  // the subreapers above a terminal can run dozens of threads, each with a children file.
  const pid_t self = ::getpid();
  std::optional<bool> self_reaps;
  std::set<pid_t> seen;
  std::vector<ProcessInfo> ancestors;
  for (pid_t up = top->ppid; up > 0 && seen.size() < 256 && seen.insert(up).second;) {
    if (up == self) {
      if (!self_reaps) self_reaps = this_process_reaps();
      if (!*self_reaps) {
        up = ::getppid();
        continue;
      }
    }
    auto info = read_process(up);
    if (!info) break;
    up = info->ppid;
    ancestors.push_back(std::move(*info));
    if (ancestors.back().pid == self) break;  // this process reaps: nothing of root's got past it
  }
  for (const auto& ancestor : ancestors)
    for (pid_t child : reaper_children_of(ancestor))
      if (const pid_t sid = ::getsid(child); sid >= 0) by_session.emplace(sid, child);
  return by_session;
}

// Where the kernel lists children: the tree is read from its own processes, and the sessions'
// members from the few candidates `session_candidates` names, so a tree kill reads only the
// processes it may end, however many others the machine runs.
std::vector<ProcessInfo> tree_with_sessions_listed(pid_t root) {
  auto top = read_process(root);
  const auto by_session = session_candidates(top);
  auto children = [](const ProcessInfo& p) {
    std::vector<ProcessInfo> found;
    for (pid_t child : children_of(p.pid))
      // The pid may have been reused since the children were listed.
      if (auto info = read_process(child); info && info->ppid == p.pid) found.push_back(std::move(*info));
    return found;
  };
  auto members = [&](pid_t sid) {
    std::vector<ProcessInfo> found;
    for (auto [it, end] = by_session.equal_range(sid); it != end; ++it)
      if (auto info = read_process(it->second); info && info->sid == sid) found.push_back(std::move(*info));
    return found;
  };
  return walk_tree_with_sessions(root, std::move(top), children, members);
}

std::vector<ProcessInfo> tree_with_sessions(pid_t root) {
  return kernel_lists_children() ? tree_with_sessions_listed(root) : tree_with_sessions_scanned(root);
}

}  // namespace

std::optional<std::int64_t> process_start_time(pid_t pid) {
  auto info = read_process(pid);
  if (!info) return std::nullopt;
  auto boot = boot_time_seconds();
  if (!boot) return std::nullopt;
  return *boot * ticks_per_second() + static_cast<std::int64_t>(info->start_ticks);
}

std::vector<pid_t> process_tree_with_sessions(pid_t root) {
  std::vector<pid_t> out;
  for (auto& p : tree_with_sessions(root)) out.push_back(p.pid);
  return out;
}

namespace {

// The tree kill. With `root_pidfd` (a pidfd of root, or -1), what was listed from root's pid is
// used only when the pidfd shows root not reaped after the listing was read: root was then not
// reaped while it was read either, so the pid still named root, not a process that was given the
// number since. False when that failed and nothing was signalled.
bool kill_tree(pid_t root, int root_pidfd) {
  auto root_still_there = [root_pidfd] { return root_pidfd < 0 || not_reaped(root_pidfd); };
  auto listed = tree_with_sessions(root);
  if (!root_still_there()) return false;
  // Stop the tree first: a stopped process forks nothing and keeps its children, so a second
  // look finds what was started meanwhile. Then kill all of it.
  std::map<pid_t, ProcessInfo> found;
  bool all_stopped = true;
  std::deque<std::pair<ProcessInfo, UniqueFd>> stopped;
  auto stop = [&](const ProcessInfo& p) {
    if (!found.try_emplace(p.pid, p).second) return;
    if (auto pidfd = signal_listed(p, SIGSTOP))
      stopped.emplace_back(p, std::move(pidfd));
    else
      all_stopped = false;
  };
  for (auto& p : listed) stop(p);
  if (all_stopped && kernel_lists_children()) {
    // What was started meanwhile is a child of a stopped process (none of them ended, so
    // nothing was handed on to another parent): their children are read, not the whole table.
    while (!stopped.empty()) {
      auto [p, pidfd] = std::move(stopped.front());
      stopped.pop_front();
      std::vector<ProcessInfo> children;
      for (pid_t child : children_of(p.pid)) {
        if (found.contains(child)) continue;
        auto info = read_process(child);
        if (info && info->ppid == p.pid) children.push_back(std::move(*info));
      }
      // Something else may have killed and reaped the stopped process meanwhile: then its pid
      // may name another process, whose children these are.
      if (!not_reaped(pidfd.get())) continue;
      for (const auto& info : children) stop(info);
    }
  } else {
    auto again = tree_with_sessions(root);
    if (root_still_there())
      for (auto& p : again) stop(p);
  }
  for (auto& [pid, p] : found) (void)signal_listed(p, SIGKILL);
  return true;
}

}  // namespace

void kill_process_tree(pid_t root) { (void)kill_tree(root, -1); }

bool kill_process_tree_of(pid_t root, int root_pidfd) {
  if (root <= 0 || root_pidfd < 0) return false;
  return kill_tree(root, root_pidfd);
}

bool kill_process_if_same(pid_t pid, std::optional<std::int64_t> start_time) {
  if (!start_time || pid <= 0) return false;
  // Opened before the start time is read: when it matches, the pidfd names that same process
  // (which had the pid all along), and it confirms the tree listed from the pid.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) return false;
  auto now = process_start_time(pid);
  if (!now || *now != *start_time) return false;
  return kill_tree(pid, pidfd.get());
}

}  // namespace wendro::platform
