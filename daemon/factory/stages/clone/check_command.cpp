/*
 * Works out where a project's commands run, and runs them. project_subdir is the one reading of
 * the sub-folder setting, and two helpers build on it: stage_workdir gives a path to start a
 * command in, project_check_command a shell line for someone who starts at the clone's top.
 * run_command_as reduces a script's result to success and text.
 */
#include "daemon/factory/stages/clone/check_command.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

std::string project_subdir(const FactoryProject& project) {
  const auto* folder = std::get_if<FactoryProjectSource::Folder>(&project.source.v);
  if (!folder || !folder->subdir) return {};
  // A setting of spaces alone trims to "", which the helpers below treat as no sub-folder.
  return std::string(text::trim_unicode_space(*folder->subdir));
}

std::filesystem::path stage_workdir(const std::filesystem::path& clone, const FactoryProject& project) {
  const std::string sub = project_subdir(project);
  return sub.empty() ? clone : clone / sub;
}

std::string project_check_command(const FactoryProject& project, std::string_view command) {
  const std::string sub = project_subdir(project);
  if (sub.empty()) return std::string(command);
  // The folder name comes from the project's settings: a name with anything but plain path
  // characters is quoted so it stays one word of the command line.
  const bool plain = std::ranges::all_of(sub, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-';
  });
  // For "apps/web" and "make" this gives "cd apps/web && make"; a name such as "my app" is quoted
  // first. With && the command does not run when the cd fails.
  return fmt::format("cd {} && {}", plain && !sub.starts_with('-') ? sub : sh_quote(sub), command);
}

boost::asio::awaitable<Result<CommandRun>> run_command_as(std::string account, std::filesystem::path folder, std::string command,
                                                          std::chrono::seconds timeout) {
  auto ran = co_await run_script_as(std::move(account), std::move(folder), std::move(command), timeout);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  // A non-zero exit is a result with success false, not an error, so the caller still gets the
  // output to pass on.
  co_return CommandRun{ran->exit_code == 0, output_of(*ran)};
}

}  // namespace wendro::factory
