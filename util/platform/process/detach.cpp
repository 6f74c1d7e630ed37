#include "util/platform/process/detach.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "util/platform/process/child_signals.hpp"
#include "util/platform/process/exec_args.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/sys_error.hpp"
#include "util/platform/unique_fd.hpp"

extern char** environ;

namespace wendro::platform {
namespace {

// What the intermediate child sends back: the program's pid, or the errno of the step that
// failed (the pipe closes on a successful execve).
struct Report {
  pid_t pid;
  int err;
};

bool write_report(int fd, Report r) { return ::write(fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r); }

// In the grandchild: only async-signal-safe calls.
[[noreturn]] void exec_program(const char* program, char* const* argv, int report_fd) {
  reset_signals_for_exec();
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) {
    (void)write_report(report_fd, {0, errno});
    ::_exit(127);
  }
  // The report pipe is close-on-exec; everything else above 2 is marked so too.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    (void)write_report(report_fd, {0, errno});
    ::_exit(127);
  }
  ::execve(program, argv, environ);
  (void)write_report(report_fd, {0, errno});
  ::_exit(127);
}

}  // namespace

Result<DetachedProcess> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::string path = program.string();
  std::vector<std::string> argv_strings = command_line(path, args);
  auto argv = c_strings(argv_strings);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_errno(errno, "creating a pipe");
  UniqueFd report_read(fds[0]), report_write(fds[1]);

  pid_t middle = ::fork();
  if (middle < 0) return fail_errno(errno, "starting {}", path);
  if (middle == 0) {
    if (::setsid() < 0) {
      (void)write_report(report_write.get(), {0, errno});
      ::_exit(127);
    }
    pid_t program_pid = ::fork();
    if (program_pid < 0) {
      (void)write_report(report_write.get(), {0, errno});
      ::_exit(127);
    }
    if (program_pid == 0) exec_program(path.c_str(), argv.data(), report_write.get());
    (void)write_report(report_write.get(), {program_pid, 0});
    ::_exit(0);
  }
  report_write.reset();
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }

  // First the pid from the intermediate child, then an errno from the program only when its
  // execve failed; end of file means it is running.
  Report first{}, second{};
  auto read_report = [&](Report& r) {
    ssize_t n;
    do n = ::read(report_read.get(), &r, sizeof r);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof r);
  };
  if (!read_report(first)) return failf("starting {}: the starter process ended without a report", path);
  if (first.pid == 0) return fail_errno(first.err, "starting {}", path);
  // The two writers share the pipe, so the program's failure may also have come first (above).
  if (read_report(second)) return fail_errno(second.err, "starting {}", path);
  return DetachedProcess{first.pid, process_start_time(first.pid)};
}

}  // namespace wendro::platform
