#include "tests/support/run_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/process_scan.hpp"

namespace wendro::test_support {

std::vector<pid_t> processes_marked(const std::string& mark) {
  const std::string entry = '\0' + std::string(kRunGuardVariable) + "=" + mark + '\0';
  return processes_where([&](const std::filesystem::path& dir) {
    // The environment as the process started, NUL-separated: the entry is whole between two.
    return ('\0' + read_cmdline(dir / "environ") + '\0').find(entry) != std::string::npos;
  });
}

namespace {

// The guard's life: wait for the test program's end (its write end of the pipe closes with
// it), then end what carries the mark, until nothing does.
[[noreturn]] void guard(int from_test, const std::string& mark) {
  for (char byte;;) {
    const ssize_t n = ::read(from_test, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  int ended = 0;
  std::string report;
  // A process may start another between two scans: scan again until one finds nothing.
  for (int round = 0; round < 100; ++round) {
    const auto left = processes_marked(mark);
    if (left.empty()) break;
    for (pid_t pid : left) {
      if (round == 0) {
        std::string line = read_cmdline(std::filesystem::path("/proc") / std::to_string(pid) / "cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        report += "  " + std::to_string(pid) + " " + line.substr(0, 200) + "\n";
      }
      if (::kill(pid, SIGKILL) == 0 && round == 0) ++ended;
    }
    // SIGKILL is not immediate: give the killed processes their moment to go before the scan.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended > 0)
    std::fprintf(stderr, "run guard: ended %d processes the tests left running:\n%s", ended, report.c_str());
  ::_exit(0);
}

}  // namespace

void start_run_guard() {
  std::random_device random;
  const std::string mark = std::to_string(::getpid()) + "-" + std::to_string(random()) + std::to_string(random());
  ::setenv(kRunGuardVariable, mark.c_str(), 1);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return;
  }
  if (pid == 0) {
    // A session of its own: a Ctrl+C at the terminal that ends the tests must not end the guard.
    // And no child of the test program: a runner that ends a test program after its time limit
    // ends the program's children with it (ctest does), and the guard must outlive it. So the
    // guard is a grandchild, whose parent ends at once. It keeps standard error for its report,
    // and nothing else of the test's.
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    ::prctl(PR_SET_NAME, "test-run-guard");
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(pipe_fds[0], 3);
    ::close_range(4, ~0U, 0);
    guard(3, mark);
  }
  ::waitpid(pid, nullptr, 0);
  // The test program keeps only the write end, open until it ends; close-on-exec, so the
  // programs it starts do not hold it.
  ::close(pipe_fds[0]);
}

}  // namespace wendro::test_support
