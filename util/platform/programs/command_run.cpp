/*
 * Finds a program, runs it with empty input under a time limit and hands back its output. The
 * look-up comes first, so a missing program is reported by name before anything is started; later
 * failures come from `run` or from its timed_out flag.
 */
#include "util/platform/programs/command_run.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/platform/programs/lookup.hpp"

namespace wendro::platform {

Result<RunOutput> run_command_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                           const std::vector<std::pair<std::string, std::string>>& env,
                                           std::chrono::milliseconds limit) {
  auto found = find_on_path(program);
  if (!found) return std::unexpected(Error(std::strerror(ENOENT)).context(fmt::format("{} was not found on PATH", program)));
  ProcessOptions options;
  options.program = *found;
  options.arg0 = std::string(program);
  options.args = args;
  for (const auto& [name, value] : env) options.env.add(name, value);
  auto ran = run(std::move(options), {}, limit);
  if (!ran) return std::unexpected(std::move(ran.error()));
  // The message cuts the limit to whole seconds: 2500 ms reads as 2s.
  if (ran->timed_out)
    return failf("{} did not finish within {}s", program, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  return ran;
}

}  // namespace wendro::platform
