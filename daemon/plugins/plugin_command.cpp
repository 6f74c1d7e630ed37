/*
 * Builds the process options for a plugin program without starting it. The account is resolved
 * first, since both the environment and the final run_as step depend on it; an error from either
 * account step or from run_as is returned in place of the options.
 */
#include "daemon/plugins/plugin_command.hpp"

#include <fmt/format.h>

#include "util/platform/programs/lookup.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::daemon::plugins {

Result<platform::ProcessOptions> plugin_command(const std::optional<std::string>& account, const std::string& program,
                                                std::vector<std::string> args, const std::filesystem::path& working_dir,
                                                const std::map<std::string, std::string>& env) {
  // Checked ahead of workload_account so that a missing user gets this message. With no account
  // the check is skipped.
  if (account && !platform::lookup_account(*account))
    return failf("run-as user '{}' does not exist on this node. Pick a user that exists on this node (Projects > Run as), "
                 "or clear default_session_user in its config.",
                 *account);
  auto who = platform::workload_account(account ? std::optional<std::string_view>(*account) : std::nullopt);
  if (!who) return std::unexpected(who.error());

  platform::ProcessOptions options;
  if (program.find('/') == std::string::npos) {
    // A bare name: the fixed system PATH, which is also the PATH the program is given.
    auto found = platform::find_in_path_list(program, platform::kSystemPath);
    // A name that is not found is no error here; it stays as written.
    options.program = found ? *found : std::filesystem::path(program);
  } else {
    options.program = program;
  }
  options.arg0 = program;
  options.args = std::move(args);
  options.working_dir = working_dir;
  // This assignment sets the whole environment, so the caller's variables must be added after it.
  options.env = platform::account_environment(*who);
  for (const auto& [name, value] : env) options.env.add(name, value);
  if (auto ok = platform::run_as(options, *who); !ok) return std::unexpected(ok.error());
  return options;
}

}  // namespace wendro::daemon::plugins
