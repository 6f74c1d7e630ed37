#include "util/platform/process/detach.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "util/platform/process/exec_args.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/sys_error.hpp"

extern char** environ;

namespace wendro::platform {
namespace {

// Both children share this process's memory (CLONE_VM, as vfork does), so starting a holder
// copies none of the daemon's page tables and tears none down: with fork that copy and its
// teardown were most of a new session's cost. CLONE_VFORK suspends each parent until its child
// has run execve or ended, so the children never run beside the code that made them; the
// other threads of this process do, so the children touch nothing but this record and their
// own stacks, make only system calls, and run no signal handler of this process.
struct Start {
  const char* program;
  char* const* argv;
  char* const* envp;
  int hand_over_fd;         // becomes descriptor 3 when not negative
  char* stack_for_program;  // its top; the stack grows down
  pid_t pid = 0;            // the program's, once its execve succeeded
  int err = 0;              // the errno of the step that failed
};

constexpr std::size_t kChildStack = 64 * 1024;

// In the program's process, until execve: every handler back to its default before anything
// is unblocked, standard streams on /dev/null, nothing else inherited but the handed-over
// descriptor (it is 3 or above, so the streams never replace it).
[[gnu::no_sanitize_address]] int run_program(void* arg) {
  auto& s = *static_cast<Start*>(arg);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    s.err = errno;
    ::_exit(127);
  }
  if (s.hand_over_fd >= 0) {
    const bool moved = s.hand_over_fd == 3 ? ::fcntl(3, F_SETFD, 0) == 0 : ::dup2(s.hand_over_fd, 3) == 3;
    if (!moved) {
      s.err = errno;
      ::_exit(127);
    }
  }
  ::execve(s.program, s.argv, s.envp);
  s.err = errno;
  ::_exit(127);
}

// The intermediate process: a new session, then the program as its child, so the program is
// no session leader (it can never take a controlling terminal) and is re-parented to init (or
// the nearest subreaper) once this one ends. Every signal stays blocked here.
[[gnu::no_sanitize_address]] int run_middle(void* arg) {
  auto& s = *static_cast<Start*>(arg);
  if (::setsid() < 0) {
    s.err = errno;
    ::_exit(127);
  }
  const pid_t pid = ::clone(run_program, s.stack_for_program, CLONE_VM | CLONE_VFORK | SIGCHLD, arg);
  if (pid < 0) s.err = errno;
  // Here the program has run execve (err is 0) or failed before it.
  else if (s.err == 0) s.pid = pid;
  ::_exit(0);
}

}  // namespace

Result<DetachedProcess> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const DetachedHandOver& hand_over) {
  std::string path = program.string();
  std::vector<std::string> argv_strings = command_line(path, args);
  auto argv = c_strings(argv_strings);
  // The environment is built here: the children share this memory and may not allocate.
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  char* const* env = environ;
  if (!hand_over.extra_env.empty()) {
    for (char** e = environ; e && *e; ++e) env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), hand_over.extra_env.begin(), hand_over.extra_env.end());
    envp = c_strings(env_strings);
    env = envp.data();
  }
  // Below 3 it would be replaced by a standard stream: a copy above them is handed over instead.
  int hand_over_fd = hand_over.fd;
  int lifted = -1;
  if (hand_over_fd >= 0 && hand_over_fd < 3) {
    lifted = ::fcntl(hand_over_fd, F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) return fail_errno(errno, "starting {}", path);
    hand_over_fd = lifted;
  }

  void* stacks = ::mmap(nullptr, 2 * kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stacks == MAP_FAILED) {
    const int err = errno;
    if (lifted >= 0) ::close(lifted);
    return fail_errno(err, "starting {}", path);
  }
  char* base = static_cast<char*>(stacks);
  Start s{.program = path.c_str(),
          .argv = argv.data(),
          .envp = env,
          .hand_over_fd = hand_over_fd,
          .stack_for_program = base + 2 * kChildStack};

  // Blocked from before the children exist until their handlers are the defaults.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t middle = ::clone(run_middle, base + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &s);
  const int clone_err = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (middle > 0) {
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::munmap(stacks, 2 * kChildStack);
  if (lifted >= 0) ::close(lifted);

  if (middle < 0) return fail_errno(clone_err, "starting {}", path);
  if (s.pid == 0) {
    if (s.err == 0) return failf("starting {}: the starter process ended without a report", path);
    return fail_errno(s.err, "starting {}", path);
  }
  return DetachedProcess{s.pid, process_start_time(s.pid)};
}

}  // namespace wendro::platform
