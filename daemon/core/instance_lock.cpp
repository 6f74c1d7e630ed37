#include "daemon/core/instance_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "daemon/core/logging.hpp"
#include "util/clock.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon {
namespace fs = std::filesystem;

namespace {

const Log& lock_log() {
  static const Log log("wendro_daemon::instance_lock");
  return log;
}

std::string errno_text(int e) { return std::strerror(e); }

std::string file_name_of_link(const std::string& link) {
  char buf[4096];
  auto n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return {};
  std::string target(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return fs::path(target).filename().string();
}

class SystemProcessProbe final : public ProcessProbe {
 public:
  ~SystemProcessProbe() override {
    for (auto& [pid, fd] : pidfds_) ::close(fd);
  }

  Info inspect(pid_t pid) override {
    Info info;
    forget(pid);
    // The pidfd pins the process: if the PID is reused after this point, the pidfd still
    // refers to the process examined here, and a later signal reaches nobody else.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
      info.alive = errno != ESRCH && (::kill(pid, 0) == 0 || errno == EPERM);
      return info;  // without a pidfd the identity is never trusted
    }
    info.alive = true;
    auto proc = "/proc/" + std::to_string(pid);
    if (auto name = file_name_of_link(proc + "/exe"); !name.empty()) info.program = name;
    struct stat st {};
    if (::stat(proc.c_str(), &st) == 0) info.owner = st.st_uid;
    std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
    std::string argv0, argv1;
    std::getline(cmdline, argv0, '\0');
    std::getline(cmdline, argv1, '\0');
    info.terminal_holder = argv1 == "pty-hold";
    // Still the same process after the reads? Otherwise what was read may be another's.
    if (::syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0) != 0) {
      ::close(fd);
      return Info{};
    }
    pidfds_[pid] = fd;
    return info;
  }

  bool signal(pid_t pid, int signo) override {
    auto it = pidfds_.find(pid);
    if (it == pidfds_.end()) return false;
    return ::syscall(SYS_pidfd_send_signal, it->second, signo, nullptr, 0) == 0;
  }

  pid_t own_pid() override { return ::getpid(); }
  uid_t own_uid() override { return ::geteuid(); }
  std::string own_program() override { return file_name_of_link("/proc/self/exe"); }

 private:
  void forget(pid_t pid) {
    if (auto it = pidfds_.find(pid); it != pidfds_.end()) {
      ::close(it->second);
      pidfds_.erase(it);
    }
  }
  std::map<pid_t, int> pidfds_;
};

Result<std::string> read_all(int fd) {
  std::string out;
  char buf[256];
  for (off_t off = 0;;) {
    auto n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    off += n;
  }
}

// `emptied`: the file holds nothing yet (a fresh one, as after every clean exit), and is
// written without a truncation first. A file truncated to nothing is written back to disk when
// it is closed (the file system's guard for files rewritten in place), which held up every
// exit by milliseconds after the lock had been let go.
Result<void> write_pid(int fd, const fs::path& path, pid_t pid, bool emptied) {
  auto text = std::to_string(pid);
  if ((!emptied && ::ftruncate(fd, 0) != 0) ||
      ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return failf("writing PID to lock file {}: {}", path.string(), errno_text(errno));
  return {};
}

// The flock is only worth something while the path still names the locked file: a previous
// holder removes it on exit, and a lock on a removed file excludes nobody.
bool still_at_path(int fd, const fs::path& path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::unique_ptr<ProcessProbe> system_process_probe() { return std::make_unique<SystemProcessProbe>(); }

std::string normalize_program_name(std::string_view name) {
  std::string s(text::trim_space(name));
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (s.ends_with(".old")) s.resize(s.size() - 4);
  if (s.ends_with(".exe")) s.resize(s.size() - 4);
  return s;
}

std::optional<pid_t> parse_lock_pid(std::string_view content) {
  auto s = text::trim_space(content);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (value < 1 || value > 2147483647ull) return std::nullopt;
  return static_cast<pid_t>(value);
}

InstanceLock::InstanceLock(InstanceLock&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}

InstanceLock::~InstanceLock() {
  if (fd_ < 0) return;
  // Remove first, unlock second: a waiter that gets the lock then sees the path is gone.
  if (::unlink(path_.c_str()) != 0)
    lock_log().warn("failed to remove instance lock file on shutdown",
                    {kv("path", path_), kv("error", errno_text(errno))});
  else
    lock_log().debug("instance lock released", {kv("path", path_)});
  ::close(fd_);
}

Result<InstanceLock> acquire_instance_lock(const fs::path& data_dir, ProcessProbe& probe,
                                           const InstanceLockTiming& timing) {
  const auto path = data_dir / "wendrod.lock";
  const pid_t own = probe.own_pid();
  const auto deadline = Clock::real().now_steady() + timing.deadline;
  const std::string names[] = {"wendrod", "zaphd", normalize_program_name(probe.own_program())};
  auto is_our_daemon = [&](const ProcessProbe::Info& info) {
    if (!info.alive || info.terminal_holder || !info.program || !info.owner || *info.owner != probe.own_uid())
      return false;
    auto n = normalize_program_name(*info.program);
    return !n.empty() && (n == names[0] || n == names[1] || n == names[2]);
  };

  std::optional<pid_t> signalled;
  std::chrono::steady_clock::time_point signalled_at;
  bool killed_hard = false;

  for (;;) {
    bool fresh = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
      fresh = false;
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile: start over
      if (fd < 0) return failf("reading lock file {}: {}", path.string(), errno_text(errno));
    } else if (fd < 0) {
      return failf("creating lock file {}: {}", path.string(), errno_text(errno));
    }

    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (!still_at_path(fd, path)) {
        ::close(fd);
        continue;
      }
      auto content = read_all(fd);
      if (!content) {
        ::close(fd);
        return std::unexpected(std::move(content.error()).context("reading lock file " + path.string()));
      }
      if (!fresh) {
        // Nobody holds the lock, so whatever the file names is stale; say why when it is odd.
        auto pid = parse_lock_pid(*content);
        if (!pid) {
          lock_log().warn("instance lock holds no valid PID; treating it as stale", {kv("path", path)});
        } else if (*pid != own) {
          auto info = probe.inspect(*pid);
          if (info.alive && !is_our_daemon(info)) {
            std::string program = info.terminal_holder ? "wendro-pty" : info.program.value_or("<unreadable>");
            lock_log().warn("instance lock names a PID now used by another program; treating it as stale",
                            {kv("other_pid", *pid), kv("program", program)});
          }
        }
      }
      if (auto w = write_pid(fd, path, own, content->empty()); !w) {
        ::close(fd);
        return std::unexpected(w.error());
      }
      lock_log().info("instance lock acquired", {kv("path", path), kv("pid", own)});
      return InstanceLock(path, fd);
    }
    if (errno != EWOULDBLOCK) {
      auto e = errno;
      ::close(fd);
      return failf("locking {}: {}", path.string(), errno_text(e));
    }

    // A live process holds the lock. End it only when it is provably our previous daemon.
    auto content = read_all(fd);
    ::close(fd);
    auto pid = content ? parse_lock_pid(*content) : std::nullopt;
    if (pid && *pid != own) {
      auto info = probe.inspect(*pid);
      if (is_our_daemon(info)) {
        auto now = Clock::real().now_steady();
        if (!signalled || *signalled != *pid) {
          lock_log().warn("killing previous daemon instance to take over", {kv("other_pid", *pid)});
          probe.signal(*pid, SIGTERM);
          signalled = *pid;
          signalled_at = now;
          killed_hard = false;
        } else if (!killed_hard && now - signalled_at >= timing.kill_after) {
          probe.signal(*pid, SIGKILL);
          killed_hard = true;
        }
      }
    }
    if (Clock::real().now_steady() >= deadline) {
      if (signalled)
        return failf("previous daemon instance (PID {}) did not exit after kill; refusing to start", *signalled);
      if (pid)
        return failf("instance lock {} is held by PID {}, which is not a daemon of this user; refusing to signal it",
                     path.string(), *pid);
      return failf("instance lock {} is held by a process it does not name; refusing to start", path.string());
    }
    std::this_thread::sleep_for(timing.pause);
  }
}

}  // namespace wendro::daemon
