/*
 * Reads processes from /proc into ProcessInfo records: one process from its stat text, the whole
 * list by walking the numbered folders, and a tree by linking that list through parent ids. Each
 * call takes a new snapshot; only the clock tick rate is kept between calls. A process may end
 * between being listed and being read, so one that cannot be read is left out and the listing goes
 * on.
 */
#include "util/platform/process_tree.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <system_error>

#include "util/platform/private_files.hpp"

namespace wendro::platform {
namespace fs = std::filesystem;

namespace {

long clock_ticks() {
  // Asked for once and kept. The fallback of 100 also keeps the division in parse_stat away from
  // zero.
  static const long ticks = [] {
    long t = ::sysconf(_SC_CLK_TCK);
    return t > 0 ? t : 100;
  }();
  return ticks;
}

// Parses the text of /proc/<pid>/stat. The name sits in parentheses and may itself hold
// spaces and parentheses, so the fields after it are found from the last ')'.
std::optional<ProcessInfo> parse_stat(std::string_view text) {
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcessInfo info;
  auto pid_text = text.substr(0, open);
  while (!pid_text.empty() && pid_text.back() == ' ') pid_text.remove_suffix(1);
  if (std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), info.pid).ec != std::errc{}) return std::nullopt;
  // With "7 (a) b) S 1 ..." the first '(' is at 2 and the last ')' at 7, so the name is the four
  // characters "a) b".
  info.name = std::string(text.substr(open + 1, close - open - 1));

  // Fields from 3 on: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
  // utime stime cutime cstime priority nice threads itrealvalue starttime ...
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(close + 1);
  // Index 0 is field 3, so index n is field n + 3. Reading stops at 20 entries because starttime,
  // field 22, is index 19 and nothing later is used.
  while (!rest.empty() && fields.size() < 20) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    auto end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  if (fields.size() < 20) return std::nullopt;
  auto num = [](std::string_view f, auto& out) {
    return std::from_chars(f.data(), f.data() + f.size(), out).ec == std::errc{};
  };
  unsigned long long utime = 0, stime = 0;
  info.state = fields[0].empty() ? '?' : fields[0][0];
  if (!num(fields[1], info.ppid) || !num(fields[2], info.pgid) || !num(fields[3], info.sid) || !num(fields[11], utime) ||
      !num(fields[12], stime) || !num(fields[19], info.start_ticks)) {
    return std::nullopt;
  }
  // Multiplying before dividing keeps the part below a second: at 100 ticks per second, 150 + 25
  // ticks become 1,750,000,000 ns.
  info.cpu_time = std::chrono::nanoseconds((utime + stime) * 1'000'000'000ULL / static_cast<unsigned long long>(clock_ticks()));
  return info;
}

}  // namespace

std::optional<ProcessInfo> read_process(pid_t pid) {
  auto text = read_file(fmt::format("/proc/{}/stat", pid));
  if (!text) return std::nullopt;
  return parse_stat(*text);
}

Result<std::vector<ProcessInfo>> list_processes() {
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return failf("listing /proc: {}", ec.message());
  std::vector<ProcessInfo> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return failf("listing /proc: {}", ec.message());
    std::string name = it->path().filename().string();
    pid_t pid = 0;
    // Entries such as "self" or "meminfo" do not start with a number and are passed over.
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{} || pid <= 0) continue;
    if (auto info = read_process(pid)) out.push_back(std::move(*info));
  }
  return out;
}

Result<std::vector<ProcessInfo>> process_tree(pid_t root) {
  auto all = list_processes();
  if (!all) return std::unexpected(all.error());
  // The map and the queue hold pointers into `all`, so that list must not change until the tree
  // has been copied out.
  std::multimap<pid_t, const ProcessInfo*> children;
  const ProcessInfo* top = nullptr;
  for (auto& p : *all) {
    children.emplace(p.ppid, &p);
    if (p.pid == root) top = &p;
  }
  std::vector<ProcessInfo> tree;
  // A root that is no longer running gives an empty tree, not an error.
  if (!top) return tree;
  // Breadth first, so a parent comes before its children, and siblings go by pid: root 10 with
  // children 12 and 11, where 11 has child 15, gives 10, 11, 12, 15.
  std::deque<const ProcessInfo*> queue{top};
  while (!queue.empty()) {
    const ProcessInfo* p = queue.front();
    queue.pop_front();
    tree.push_back(*p);
    auto [begin, end] = children.equal_range(p->pid);
    std::vector<const ProcessInfo*> kids;
    for (auto it = begin; it != end; ++it) {
      // A child cannot have started before its parent; this drops a reused pid's stale entry.
      if (it->second->pid != p->pid && it->second->start_ticks >= p->start_ticks) kids.push_back(it->second);
    }
    std::ranges::sort(kids, {}, &ProcessInfo::pid);
    queue.insert(queue.end(), kids.begin(), kids.end());
  }
  return tree;
}

// Counts the listed processes only. Time of children that already ended is not included, as
// parse_stat does not read cutime and cstime, so the sum can fall from one snapshot to the next.
std::chrono::nanoseconds total_cpu_time(const std::vector<ProcessInfo>& tree) {
  std::chrono::nanoseconds sum{0};
  for (auto& p : tree) sum += p.cpu_time;
  return sum;
}

std::vector<std::string> read_cmdline(pid_t pid) {
  auto text = read_file(fmt::format("/proc/{}/cmdline", pid));
  std::vector<std::string> args;
  if (!text) return args;
  std::string_view rest = *text;
  // A NUL ends each argument: "ls\0-l\0" gives "ls" and "-l" with no empty third, while an empty
  // argument between two others is kept as an empty string.
  while (!rest.empty()) {
    auto end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return args;
}

std::optional<fs::path> read_exe(pid_t pid) {
  std::error_code ec;
  auto target = fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
  if (ec) return std::nullopt;
  std::string s = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return fs::path(s);
}

}  // namespace wendro::platform
