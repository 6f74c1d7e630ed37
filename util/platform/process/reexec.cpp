#include "util/platform/process/reexec.hpp"

#include <unistd.h>

#include <cerrno>

#include "util/platform/process/exec_args.hpp"
#include "util/platform/sys_error.hpp"

namespace wendro::platform {

Result<void> reexec(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> strings = command_line(program.string(), args);
  std::vector<char*> argv = c_strings(strings);
  // Marked close-on-exec rather than closed: if exec fails, this process keeps working.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) return fail_errno(errno, "restarting as {}", program.string());
  ::execv(strings[0].c_str(), argv.data());
  return fail_errno(errno, "restarting as {}", program.string());
}

}  // namespace wendro::platform
