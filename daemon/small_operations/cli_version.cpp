#include "daemon/small_operations/cli_version.hpp"

#include <chrono>

#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::small_operations {

std::optional<std::string> version_from_output(std::string_view output) {
  output = text::trim_space(output);
  if (output.empty()) return std::nullopt;
  std::size_t start = output.size();
  while (start > 0 && !text::is_ascii_space(output[start - 1])) --start;
  return std::string(output.substr(start));
}

std::optional<std::string> read_installed_cli_version() {
  // Only the folder of this executable and the fixed install folders: never the PATH.
  auto cli = platform::find_cli_exe();
  if (!cli) return std::nullopt;
  using namespace std::chrono_literals;
  auto out = platform::run({.program = *cli, .args = {"--version"}}, "", 5s);
  if (!out || out->timed_out) return std::nullopt;
  return version_from_output(out->out);
}

}  // namespace wendro::daemon::small_operations
