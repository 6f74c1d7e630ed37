#include "tests/support/process_scan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace wendro::test_support {

std::string read_cmdline(const std::filesystem::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

std::vector<pid_t> processes_where(const std::function<bool(const std::filesystem::path& proc_dir)>& matches) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid != ::getpid() && matches(entry.path())) found.push_back(pid);
  }
  return found;
}

std::vector<pid_t> processes_naming(std::string_view needle) {
  // Every command line holds the empty text: a test whose folder or configuration path was
  // never set (its set-up failed first) would otherwise kill every process it may signal.
  if (needle.empty()) return {};
  return processes_where([&](const std::filesystem::path& dir) {
    return read_cmdline(dir / "cmdline").find(needle) != std::string::npos;
  });
}

}  // namespace wendro::test_support
