#include "util/platform/process/process.hpp"
#include "util/platform/process/run_until_stopped.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"
#include "util/platform/process/child_signals.hpp"
#include "util/platform/process/exec_args.hpp"
#include "util/platform/sys_error.hpp"

extern char** environ;

namespace wendro::platform {
namespace {

// glibc 2.36 declares these without C linkage in C++; call the kernel directly.
int pidfd_open(pid_t pid, unsigned flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// What a child reports through its error pipe when it cannot start its program.
struct StartFailure {
  int stage;
  int err;
};
constexpr std::array kStageText = {
    "setting up standard descriptors", "changing to the working folder", "setting groups",
    "setting group id",                "setting user id",                "checking the account switch",
    "closing inherited descriptors",   "starting the program",           "taking the controlling terminal",
    "taking the terminal's foreground", "confining the program's file access",
};
enum Stage { kStdio, kChdir, kGroups, kGid, kUid, kCheck, kClose, kExec, kTty, kForeground, kConfine };

[[noreturn, gnu::no_sanitize_address]] void child_fail(int errpipe, Stage stage, int err) {
  StartFailure f{stage, err};
  ssize_t ignored = ::write(errpipe, &f, sizeof f);
  (void)ignored;
  ::_exit(127);
}

// Marks every descriptor from 3 up close-on-exec (the error pipe already is).
[[gnu::no_sanitize_address]] bool cloexec_from_3() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  rlim_t limit = rl.rlim_cur == RLIM_INFINITY ? 65536 : rl.rlim_cur;
  for (rlim_t fd = 3; fd < limit; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return true;
}

// Runs in the child between fork and exec: only async-signal-safe calls, no allocation.
// `parent_group`: the parent's process group, read before the fork (the parent may move the child
// into its own group before the child looks).
[[noreturn, gnu::no_sanitize_address]] void child_main(const ProcessOptions& o, const char* program, char* const* argv,
                             char* const* envp, const int (&stdio)[3], int errpipe, pid_t parent_group) {
  if (o.new_session) {
    ::setsid();
  } else if (o.new_process_group) {
    ::setpgid(0, 0);
    if (o.take_terminal) {
      // Only a group that holds the foreground hands it on; SIGTTOU is blocked so that the
      // call from what is now a background group is not stopped.
      int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (tty >= 0) {
        if (::tcgetpgrp(tty) == parent_group) {
          sigset_t ttou;
          sigemptyset(&ttou);
          sigaddset(&ttou, SIGTTOU);
          ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
          if (::tcsetpgrp(tty, ::getpid()) != 0) child_fail(errpipe, kForeground, errno);
        }
        ::close(tty);
      }
    }
  }

  reset_signals_for_exec();

  // Move the sources above 2 first, so that one cannot be overwritten by another's dup2.
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = stdio[i] < 0 ? -1 : ::fcntl(stdio[i], F_DUPFD_CLOEXEC, 3);
    if (stdio[i] >= 0 && moved[i] < 0) child_fail(errpipe, kStdio, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) child_fail(errpipe, kStdio, errno);
  }

  if (o.controlling_terminal && ::ioctl(0, TIOCSCTTY, 0) != 0) child_fail(errpipe, kTty, errno);

  // Best effort, as the containment of a running process is: a nicer priority is kept, and a
  // group that refuses the move leaves the priority cap as all the containment there is.
  if (o.workload) {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && nice < 0) (void)::setpriority(PRIO_PROCESS, 0, 0);
    if (o.workload_group_fd >= 0) {
      ssize_t joined = ::write(o.workload_group_fd, "0", 1);
      (void)joined;
    }
  }

  if (o.credentials) {
    const Credentials& c = *o.credentials;
    if (::setgroups(c.groups.size(), c.groups.data()) != 0) child_fail(errpipe, kGroups, errno);
    if (::setgid(c.gid) != 0) child_fail(errpipe, kGid, errno);
    if (::setuid(c.uid) != 0) child_fail(errpipe, kUid, errno);
    if (::getuid() != c.uid || ::geteuid() != c.uid || ::getgid() != c.gid || ::getegid() != c.gid) {
      child_fail(errpipe, kCheck, EPERM);
    }
    // The switch must not be reversible.
    if (c.uid != 0 && ::setuid(0) == 0) child_fail(errpipe, kCheck, EPERM);
  }
  // Entered with the rights the program runs with: a folder its account cannot enter is refused
  // here, not entered with ours.
  if (o.working_dir && ::chdir(o.working_dir->c_str()) != 0) child_fail(errpipe, kChdir, errno);
  // The last step before the program: the rules the parent built, kept across the execve.
  if (o.confinement_fd >= 0) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) child_fail(errpipe, kConfine, errno);
    if (::syscall(SYS_landlock_restrict_self, o.confinement_fd, 0) != 0) child_fail(errpipe, kConfine, errno);
  }

  if (!cloexec_from_3()) child_fail(errpipe, kClose, errno);
  ::execve(program, argv, envp);
  child_fail(errpipe, kExec, errno);
}

// What `child_main` needs, for a child started on a stack of its own.
struct ChildStart {
  const ProcessOptions* options;
  const char* program;
  char* const* argv;
  char* const* envp;
  const int (*stdio)[3];
  int errpipe;
  pid_t parent_group;
};

[[gnu::no_sanitize_address]] int child_entry(void* arg) {
  const auto& s = *static_cast<const ChildStart*>(arg);
  child_main(*s.options, s.program, s.argv, s.envp, *s.stdio, s.errpipe, s.parent_group);
}

constexpr std::size_t kChildStack = 64 * 1024;

// The child shares this process's memory until its execve (CLONE_VM, as vfork does): nothing of
// this process's page tables is copied for it and torn down again, which for a large process
// was most of what starting a program cost. CLONE_VFORK suspends this thread until the child has
// run execve or ended; the other threads run on, so the child touches nothing but its own stack
// and what it was handed, makes only system calls, and runs none of this process's signal
// handlers (every signal is blocked until its handlers are the defaults). glibc's user and group
// switches signal every thread of the calling process, which a child sharing memory is not:
// a start that switches accounts forks instead.
pid_t start_child(ChildStart& start) {
  if (start.options->credentials) {
    const pid_t pid = ::fork();
    if (pid == 0) child_entry(&start);
    return pid;
  }
  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::clone(child_entry, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int err = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::munmap(stack, kChildStack);
  errno = err;
  return pid;
}

ExitStatus to_status(const siginfo_t& info) {
  ExitStatus s;
  if (info.si_code == CLD_EXITED) {
    s.code = info.si_status;
  } else {
    s.signal = info.si_status;
  }
  return s;
}

Result<void> set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail_errno(errno, "setting a pipe nonblocking");
  return {};
}

}  // namespace

ssize_t write_no_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = ::write(fd, data, size);
  int err = errno;
  if (n < 0 && err == EPIPE && !was_pending) {
    struct timespec zero {};
    ::sigtimedwait(&pipe_set, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

std::vector<std::string> Environment::build() const {
  std::map<std::string, std::string> vars;
  if (inherit) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      vars.try_emplace(std::string(entry.substr(0, eq)), entry.substr(eq + 1));
    }
  }
  for (auto& name : unset) vars.erase(name);
  for (auto& [name, value] : set) vars[name] = value;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

std::string ExitStatus::describe() const {
  if (signal != 0) {
    const char* text = ::sigdescr_np(signal);
    return fmt::format("killed by signal {} ({})", signal, text ? text : "unknown");
  }
  return fmt::format("exit code {}", code);
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      own_group_(o.own_group_),
      pidfd_(std::move(o.pidfd_)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      status_(std::exchange(o.status_, std::nullopt)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    abandon();
    pid_ = std::exchange(o.pid_, -1);
    own_group_ = o.own_group_;
    pidfd_ = std::move(o.pidfd_);
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    status_ = std::exchange(o.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() { abandon(); }

void Child::abandon() {
  if (running()) (void)kill();
}

Result<std::optional<ExitStatus>> Child::reap(bool block) {
  if (status_) return status_;
  if (pid_ <= 0) return fail("no child process");
  siginfo_t info{};
  for (int busy = 0;;) {
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | (block ? 0 : WNOHANG)) == 0) break;
    if (errno == EINTR) continue;
    // A pidfd that shares its file with a nonblocking copy answers EAGAIN while the child's
    // last threads still exit (its main thread ended first, so the fd already polled ready).
    if (errno == EAGAIN && block && busy++ < 10000) {
      ::usleep(1000);
      continue;
    }
    if (errno == EAGAIN && !block) return std::optional<ExitStatus>{};
    return fail_errno(errno, "waiting for process {}", pid_);
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  status_ = to_status(info);
  return status_;
}

Result<ExitStatus> Child::wait() {
  auto r = reap(true);
  if (!r) return std::unexpected(r.error());
  return **r;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return fail("no child process");
  auto deadline = Clock::real().now_steady() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::real().now_steady());
    struct pollfd p {pidfd_.get(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(errno, "waiting for process {}", pid_);
    if (n == 0) return std::optional<ExitStatus>{};
    return reap(false);
  }
}

Result<void> Child::signal(int sig) {
  if (!running()) return failf("process {} has already ended", pid_);
  if (pidfd_send_signal(pidfd_.get(), sig) != 0 && errno != ESRCH) {
    return fail_errno(errno, "signalling process {}", pid_);
  }
  return {};
}

Result<void> Child::signal_group(int sig) {
  if (!running()) return {};
  // Until it is reaped the child (even a zombie) keeps its pid, so the group id is still ours.
  if (own_group_) {
    if (::killpg(pid_, sig) != 0 && errno != ESRCH) return fail_errno(errno, "signalling process group {}", pid_);
    return {};
  }
  return signal(sig);
}

void Child::detach() {
  pid_ = -1;
  pidfd_.reset();
  status_.reset();
}

Result<ExitStatus> Child::kill() {
  if (auto ok = signal_group(SIGKILL); !ok) return std::unexpected(ok.error());
  return wait();
}

Result<Child> spawn(const ProcessOptions& o) {
  std::string program = o.program.string();
  if (program.empty()) return fail("starting a process: no program given");
  std::vector<std::string> args = command_line(o.arg0.value_or(program), o.args);
  std::vector<std::string> env = o.env.build();
  auto argv = c_strings(args);
  auto envp = c_strings(env);

  UniqueFd devnull;
  UniqueFd parent_end[3], child_end[3];
  int stdio[3] = {-1, -1, -1};
  const Stdio* specs[3] = {&o.in, &o.out, &o.err};
  for (int i = 0; i < 3; ++i) {
    switch (specs[i]->kind) {
      case Stdio::Kind::inherit:
        stdio[i] = -1;
        break;
      case Stdio::Kind::null:
        if (!devnull) {
          devnull.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
          if (!devnull) return fail_errno(errno, "opening /dev/null");
        }
        stdio[i] = devnull.get();
        break;
      case Stdio::Kind::pipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return fail_errno(errno, "creating a pipe");
        // stdin: the child reads fds[0]; stdout/stderr: the child writes fds[1].
        parent_end[i].reset(i == 0 ? fds[1] : fds[0]);
        child_end[i].reset(i == 0 ? fds[0] : fds[1]);
        stdio[i] = child_end[i].get();
        break;
      }
      case Stdio::Kind::fd:
        if (specs[i]->fd < 0) return fail("starting a process: invalid descriptor for standard stream");
        stdio[i] = specs[i]->fd;
        break;
    }
  }

  int errpipe[2];
  if (::pipe2(errpipe, O_CLOEXEC) != 0) return fail_errno(errno, "creating a pipe");
  UniqueFd err_read(errpipe[0]), err_write(errpipe[1]);

  ChildStart start{.options = &o,
                   .program = program.c_str(),
                   .argv = argv.data(),
                   .envp = envp.data(),
                   .stdio = &stdio,
                   .errpipe = err_write.get(),
                   .parent_group = ::getpgrp()};
  const pid_t pid = start_child(start);
  if (pid < 0) return fail_errno(errno, "starting {}", program);

  Child child;
  child.pid_ = pid;
  child.own_group_ = o.new_process_group || o.new_session;
  // Also set here, so the group exists before the parent may signal it.
  if (o.new_process_group && !o.new_session) ::setpgid(pid, pid);
  child.pidfd_.reset(pidfd_open(pid, 0));
  if (!child.pidfd_) {
    int err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    child.pid_ = -1;
    return fail_errno(err, "opening a pidfd for {}", program);
  }
  err_write.reset();
  for (auto& end : child_end) end.reset();

  StartFailure failure{};
  ssize_t n;
  do {
    n = ::read(err_read.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    (void)child.wait();
    child.pid_ = -1;
    const char* stage = failure.stage >= 0 && failure.stage < static_cast<int>(kStageText.size())
                            ? kStageText[static_cast<size_t>(failure.stage)]
                            : "starting";
    return std::unexpected(Error(errno_text(failure.err)).context(stage).context(fmt::format("starting {}", program)));
  }
  child.in_ = std::move(parent_end[0]);
  child.out_ = std::move(parent_end[1]);
  child.err_ = std::move(parent_end[2]);
  return child;
}

boost::asio::awaitable<Result<ExitStatus>> wait_async(Child& child) {
  namespace asio = boost::asio;
  if (!child.running()) co_return child.wait();
  int fd = ::fcntl(child.pidfd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) co_return fail_errno(errno, "waiting for process {}", child.pid());
  asio::posix::stream_descriptor desc(co_await asio::this_coro::executor, fd);
  co_await desc.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
  co_return child.wait();
}

Result<RunOutput> run(ProcessOptions options, std::string_view input, std::chrono::milliseconds timeout,
                      std::size_t max_output) {
  auto ran = run_until_stopped(std::move(options), input, timeout, max_output, nullptr);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return RunOutput(std::move(*ran));
}

Result<StoppableRunOutput> run_until_stopped(ProcessOptions options, std::string_view input,
                                             std::chrono::milliseconds timeout, std::size_t max_output,
                                             const std::atomic<bool>* stop) {
  using namespace std::chrono;
  options.in = options.out = options.err = Stdio::pipe();
  auto child = spawn(options);
  if (!child) return std::unexpected(child.error());
  UniqueFd in = std::move(child->in()), out = std::move(child->out()), err = std::move(child->err());
  for (int fd : {in.get(), out.get(), err.get()}) {
    if (auto ok = set_nonblocking(fd); !ok) return std::unexpected(ok.error());
  }
  if (input.empty()) in.reset();

  StoppableRunOutput result;
  auto deadline = Clock::real().now_steady() + timeout;
  bool exited = false;
  // After the child exits, a background grandchild may hold the pipes open: stop once they
  // have been quiet this long.
  constexpr milliseconds kQuietAfterExit{100};
  std::array<char, 65536> buf;

  // A stop is looked at this often while the program runs.
  constexpr milliseconds kStopCheck{100};
  while ((out || err || !exited) && !result.output_exceeded) {
    if (stop && !exited && stop->load()) {
      result.stopped = true;
      break;
    }
    auto left = duration_cast<milliseconds>(deadline - Clock::real().now_steady());
    if (left.count() <= 0) {
      if (exited) break;
      result.timed_out = true;
      break;
    }
    std::array<pollfd, 4> fds{};
    int count = 0;
    auto add = [&](int fd, short events) {
      fds[static_cast<size_t>(count++)] = {fd, events, 0};
    };
    if (in) add(in.get(), POLLOUT);
    if (out) add(out.get(), POLLIN);
    if (err) add(err.get(), POLLIN);
    if (!exited) add(child->pidfd(), POLLIN);
    int wait_ms = static_cast<int>(exited ? std::min(left, kQuietAfterExit).count()
                                          : (stop ? std::min(left, kStopCheck) : left).count());
    int n = ::poll(fds.data(), static_cast<nfds_t>(count), wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno, "waiting for {}", options.program.string());
    }
    if (n == 0) {
      if (exited) break;  // quiet after exit
      continue;
    }
    for (int i = 0; i < count; ++i) {
      auto& p = fds[static_cast<size_t>(i)];
      if (p.revents == 0) continue;
      if (p.fd == child->pidfd()) {
        exited = true;
      } else if (p.fd == in.get()) {
        ssize_t w = write_no_sigpipe(in.get(), input.data(), input.size());
        if (w > 0) input.remove_prefix(static_cast<size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) in.reset();
      } else {
        bool is_out = p.fd == out.get();
        ssize_t r = ::read(p.fd, buf.data(), buf.size());
        if (r > 0) {
          (is_out ? result.out : result.err).append(buf.data(), static_cast<size_t>(r));
          if (max_output != 0 && result.out.size() + result.err.size() > max_output) {
            result.output_exceeded = true;
            break;
          }
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          (is_out ? out : err).reset();
        }
      }
    }
  }

  auto status = result.timed_out || result.output_exceeded || result.stopped ? child->kill() : child->wait();
  if (!status) return std::unexpected(status.error());
  result.status = *status;
  return result;
}

}  // namespace wendro::platform
