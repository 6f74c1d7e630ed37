#include "daemon/factory/mirror/mirror_git.hpp"

#include <algorithm>

#include "util/git/config_programs.hpp"
#include "util/platform/process/captured_run.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

boost::asio::awaitable<Result<MirrorGitRun>> mirror_git_run(std::filesystem::path folder, std::vector<std::string> args,
                                                            std::chrono::seconds timeout) {
  const std::string verb = args.empty() ? std::string() : args.front();
  auto git = platform::find_on_path("git");
  if (!git) co_return failf("git {} failed: git was not found on the search path", verb);
  platform::ProcessOptions options;
  options.program = *git;
  options.args = std::move(args);
  options.working_dir = std::move(folder);
  for (const auto& [name, value] : git_config::git_environment()) options.env.set.emplace_back(name, value);
  options.env.set.emplace_back("LC_ALL", "C");
  // The daemon's own environment never points git at another repository.
  options.env.unset = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_CONFIG_PARAMETERS"};
  auto ran = co_await platform::run_captured(std::move(options), "", timeout);
  if (!ran) co_return failf("git {} failed: {}", verb, ran.error().to_string());
  co_return MirrorGitRun{ran->exit_code == 0, std::move(ran->out), std::move(ran->err)};
}

boost::asio::awaitable<Result<std::string>> mirror_git(std::filesystem::path folder, std::vector<std::string> args,
                                                       std::chrono::seconds timeout) {
  const std::string verb = args.empty() ? std::string() : args.front();
  auto ran = co_await mirror_git_run(std::move(folder), std::move(args), timeout);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (!ran->ok) {
    const std::string_view err = text::trim_unicode_space(ran->err.empty() ? ran->out : ran->err);
    co_return failf("git {} failed: {}", verb, err.empty() ? std::string_view("no output") : err);
  }
  co_return std::move(ran->out);
}

boost::asio::awaitable<Result<std::string>> mirror_target_sha(std::filesystem::path folder, std::string branch) {
  std::vector<std::string> args = {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch + "^{commit}"};
  auto ran = co_await mirror_git_run(std::move(folder), std::move(args), std::chrono::seconds(60));
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  const std::string_view sha = text::trim_unicode_space(ran->out);
  const bool hex = sha.size() >= 40 && std::ranges::all_of(sha, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!ran->ok || !hex) co_return failf("the factory's copy of the repository has no branch {}", branch);
  co_return std::string(sha);
}

}  // namespace wendro::factory
