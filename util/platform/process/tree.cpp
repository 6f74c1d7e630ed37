#include "util/platform/process/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "util/platform/files/private_files.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::platform {
namespace fs = std::filesystem;

namespace {

long clock_ticks() {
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
  info.name = std::string(text.substr(open + 1, close - open - 1));

  // Fields from 3 on: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
  // utime stime cutime cstime priority nice threads itrealvalue starttime ...
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(close + 1);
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
  info.cpu_time = std::chrono::nanoseconds((utime + stime) * 1'000'000'000ULL / static_cast<unsigned long long>(clock_ticks()));
  return info;
}

}  // namespace

namespace {

// A /proc file small enough to come whole from one read (the kernel makes these at the read),
// relative to `dir` (an open folder, or AT_FDCWD for an absolute path). Empty when it is gone.
std::string_view read_small(int dir, const char* path, std::span<char> buf) {
  UniqueFd fd(::openat(dir, path, O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  ssize_t n;
  do n = ::read(fd.get(), buf.data(), buf.size());
  while (n < 0 && errno == EINTR);
  return n > 0 ? std::string_view(buf.data(), static_cast<std::size_t>(n)) : std::string_view{};
}

std::optional<ProcessInfo> read_process_at(int dir, const char* stat_path) {
  std::array<char, 4096> buf;
  auto text = read_small(dir, stat_path, buf);
  if (text.empty()) return std::nullopt;
  return parse_stat(text);
}

std::optional<pid_t> pid_of(std::string_view name) {
  pid_t pid = 0;
  if (name.empty() || std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{} || pid <= 0)
    return std::nullopt;
  return pid;
}

// Calls `each` with the name of every entry of the open folder `dir` (taken over by this call).
// The error of the listing, 0 when it was read to its end.
template <class F>
int for_each_entry(int dir, F each) {
  DIR* d = ::fdopendir(dir);
  if (!d) {
    const int error = errno;
    ::close(dir);
    return error;
  }
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      error = errno;
      break;
    }
    each(std::string_view(e->d_name));
  }
  ::closedir(d);
  return error;
}

// The numbers of a children file ("12 30 "), appended to `out`.
void parse_children(std::string_view text, std::vector<pid_t>& out) {
  while (!text.empty()) {
    auto end = text.find(' ');
    if (auto pid = pid_of(text.substr(0, end))) out.push_back(*pid);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The numbers of the children file at `path` (under the open folder `dir`), appended to `out`.
void read_children_file(int dir, const char* path, std::vector<pid_t>& out) {
  UniqueFd fd(::openat(dir, path, O_RDONLY | O_CLOEXEC));
  if (!fd) return;
  // A long list comes in several reads; a number is never split between two.
  std::array<char, 4096> buf;
  std::string text;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  parse_children(text, out);
}

// The tree as one scan of the whole process table gives it (kernels that do not list
// children): each process under the one its stat names as parent.
Result<std::vector<ProcessInfo>> scanned_tree(pid_t root) {
  auto all = list_processes();
  if (!all) return std::unexpected(all.error());
  std::multimap<pid_t, const ProcessInfo*> children;
  const ProcessInfo* top = nullptr;
  for (auto& p : *all) {
    children.emplace(p.ppid, &p);
    if (p.pid == root) top = &p;
  }
  std::vector<ProcessInfo> tree;
  if (!top) return tree;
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

}  // namespace

std::optional<ProcessInfo> read_process(pid_t pid) {
  std::array<char, 32> path;
  *fmt::format_to_n(path.data(), path.size() - 1, "/proc/{}/stat", pid).out = '\0';
  return read_process_at(AT_FDCWD, path.data());
}

Result<std::vector<ProcessInfo>> list_processes() {
  // One open folder and one read of each stat file: the scan costs a few system calls a
  // process, which on a machine of hundreds of processes is what a caller pays per pass.
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return failf("listing /proc: {}", std::strerror(errno));
  const int dir = proc;
  std::vector<ProcessInfo> out;
  out.reserve(512);
  const int error = for_each_entry(proc, [&](std::string_view name) {
    auto pid = pid_of(name);
    if (!pid) return;
    std::array<char, 24> path;
    *fmt::format_to_n(path.data(), path.size() - 1, "{}/stat", *pid).out = '\0';
    if (auto info = read_process_at(dir, path.data())) out.push_back(std::move(*info));
  });
  if (error != 0) return failf("listing /proc: {}", std::strerror(error));
  return out;
}

Result<std::vector<SessionOf>> list_session_ids() {
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return failf("listing /proc: {}", std::strerror(errno));
  std::vector<SessionOf> out;
  out.reserve(512);
  const int error = for_each_entry(proc, [&](std::string_view name) {
    auto pid = pid_of(name);
    if (!pid) return;
    const pid_t sid = ::getsid(*pid);
    if (sid >= 0) out.push_back({*pid, sid});
  });
  if (error != 0) return failf("listing /proc: {}", std::strerror(error));
  return out;
}

bool kernel_lists_children() {
  static const bool listed = ::access("/proc/thread-self/children", R_OK) == 0;
  return listed;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  const auto task_dir = fmt::format("/proc/{}/task", pid);
  int task = ::open(task_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (task < 0) return out;
  const int dir = task;
  (void)for_each_entry(task, [&](std::string_view name) {
    auto tid = pid_of(name);
    if (!tid) return;
    std::array<char, 32> path;
    *fmt::format_to_n(path.data(), path.size() - 1, "{}/children", *tid).out = '\0';
    read_children_file(dir, path.data(), out);
  });
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<pid_t> reaper_children_of(const ProcessInfo& info) {
  // A leader that ended while its other threads run shows as a zombie: its orphans went to
  // another thread, and so may what it had.
  if (info.state == 'Z' || info.state == 'X') return children_of(info.pid);
  std::vector<pid_t> out;
  std::array<char, 48> path;
  *fmt::format_to_n(path.data(), path.size() - 1, "/proc/{}/task/{}/children", info.pid, info.pid).out = '\0';
  read_children_file(AT_FDCWD, path.data(), out);
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<std::vector<ProcessInfo>> process_tree(pid_t root) {
  if (!kernel_lists_children()) return scanned_tree(root);
  // Only the tree's own processes are read, whatever else runs on the machine.
  std::vector<ProcessInfo> tree;
  auto top = read_process(root);
  if (!top) return tree;
  tree.push_back(std::move(*top));
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const pid_t parent = tree[i].pid;
    for (pid_t child : children_of(parent)) {
      // The pid may have been reused between the two reads: keep it only while it is still a child.
      auto info = read_process(child);
      if (info && info->ppid == parent) tree.push_back(std::move(*info));
    }
  }
  return tree;
}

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
