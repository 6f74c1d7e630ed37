/*
 * Starts a program in a session of its own with a chosen environment and account, and later waits
 * for it or kills its group. The child reports a failed setup only through its exit code: 126 for
 * the descriptors, 125 for the account, 127 for the exec. A caller sees these through
 * wait_exit_within, not from start_isolated, which returns a pid as soon as the fork succeeds.
 */
#include "tests/support/process_group.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace wendro::test_support {

pid_t start_isolated(const IsolatedProgram& spec) {
  // Everything the child needs is made before the fork: between fork and exec a child of a
  // process with other threads may only make plain system calls.
  std::vector<char*> argv, envp;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string program = spec.program.string(), err_path = spec.stderr_file.string();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  // Opened before the account changes, so the log may lie where only the test's own account can
  // write.
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (null < 0 || err < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
  ::close_range(3, ~0U, 0);
  // The groups go first and the uid last: once setuid has given up root, the other two calls would
  // be refused.
  if (spec.account && (::setgroups(0, nullptr) != 0 || ::setgid(spec.account->second) != 0 ||
                       ::setuid(spec.account->first) != 0))
    ::_exit(125);
  ::execve(program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // Names are compared whole, up to the '=': an override HOME=/tmp/x drops HOME=/root but keeps
    // HOMEPAGE=y.
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const std::string& o) { return name_of(o) == name_of(entry); });
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

void end_group(pid_t leader) {
  // A failed fork's -1 must stop here: negated it would signal process 1, and as it stands every
  // process the test may signal.
  if (leader <= 0) return;
  ::kill(-leader, SIGKILL);
  ::kill(leader, SIGKILL);  // a leader that left its group
  ::waitpid(leader, nullptr, 0);
}

int wait_exit_within(pid_t pid, std::chrono::milliseconds budget) {
  const auto end = std::chrono::steady_clock::now() + budget;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      if (fd >= 0) ::close(fd);
      // A child that exits with 3 gives 3; one ended by SIGKILL, signal 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // waitpid fails when the pid is not an unreaped child of this process, and waiting longer
    // would not change that. After a timeout the child is still running or unreaped, and still the
    // caller's to end.
    if (got < 0 || left.count() <= 0) break;
    // The pidfd turns readable when the process ends; without one, look again shortly.
    pollfd p{fd, POLLIN, 0};
    if (fd >= 0)
      ::poll(&p, 1, static_cast<int>(left.count()));
    else
      ::poll(nullptr, 0, static_cast<int>(std::min<long>(left.count(), 20)));
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace wendro::test_support
