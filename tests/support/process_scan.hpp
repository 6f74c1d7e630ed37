#pragma once
// This machine's processes as tests look for them: by a text in their command line (a test's
// unique folder, a session id), to end what a test left running or to see that nothing is.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace wendro::test_support {

// The command line's bytes (arguments separated by NUL). A process may end while it is read;
// what could be read is enough, and a process already gone reads as empty.
inline std::string read_cmdline(const std::filesystem::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The ids of the processes other than this one whose command line holds `needle`.
inline std::vector<pid_t> processes_naming(std::string_view needle) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    if (read_cmdline(entry.path() / "cmdline").find(needle) != std::string::npos) found.push_back(pid);
  }
  return found;
}

}  // namespace wendro::test_support
