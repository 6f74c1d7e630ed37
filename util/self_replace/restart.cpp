#include "util/self_replace/restart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "util/platform/process/exec_args.hpp"
#include "util/log/log.hpp"
#include "util/self_replace/replace_binary.hpp"

namespace wendro::self_replace {
namespace {

// How long the new process waits at most for the old one to go.
constexpr int kWaitSteps = 3000;
constexpr long kWaitStepNs = 10'000'000;  // 10 ms

// Flushes what this process wrote and ends it without running static destructors while
// other threads may still be running.
[[noreturn]] void end_process(int code) {
  log::flush();
  std::fflush(nullptr);
  ::_exit(code);
}

// The forked child: only async-signal-safe calls from here on, as the parent may have had
// other threads holding locks at the fork.
[[noreturn]] void become_restarted(pid_t old_process, const char* program, char* const* argv) {
  ::setsid();
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
  }
  // The old process holds its port and locks until it has exited; wait for it to go (this
  // process is then handed to another parent).
  const timespec step{0, kWaitStepNs};
  for (int i = 0; i < kWaitSteps && ::getppid() == old_process; ++i) ::nanosleep(&step, nullptr);
  ::close_range(3, ~0U, 0);
  ::execv(program, argv);
  ::_exit(127);
}

}  // namespace

std::vector<std::string> restart_command_line(const std::filesystem::path& executable,
                                              const std::vector<std::string>& args) {
  return platform::command_line(executable.string(), args);
}

void restart_self(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> strings = restart_command_line(executable, args);
  std::vector<char*> argv = platform::c_strings(strings);

  log::flush();
  std::fflush(nullptr);
  pid_t self = ::getpid();
  if (::fork() == 0) become_restarted(self, strings[0].c_str(), argv.data());
  // Whether the start worked is not examined: the old process ends either way.
  end_process(0);
}

void replace_and_restart(const std::filesystem::path& target, const std::filesystem::path& new_path,
                         const std::vector<std::string>& args) {
  if (auto replaced = replace_executable_in_use(new_path, target); !replaced) {
    std::fprintf(stderr, "self_replace: %s\n", replaced.error().to_string().c_str());
    end_process(1);
  }
  restart_self(target, args);
}

}  // namespace wendro::self_replace
