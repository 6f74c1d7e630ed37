/*
 * Runs git as a child process with a controlled environment and turns its outcome into results the
 * factory can use. The basic run finds git, adds the configuration variables and hands back exit
 * code and output even when git fails. The checked run is built on it and turns a failing exit
 * into an error text, while the branch lookup uses the basic run to give its own message for a
 * missing branch. The shell prefix is separate: it is text for scripts that run under another
 * account.
 */
#include "daemon/factory/mirror/mirror_git.hpp"

#include <algorithm>

#include "daemon/factory/engine/run_script.hpp"
#include "util/git/config_programs.hpp"
#include "util/platform/process/captured_run.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

std::string quoted_git_prefix(std::string_view folder) {
  const std::string q = sh_quote(folder);
  // The options stand before the subcommand, as git requires for -c and -C, and the text ends
  // without a space, so a caller adds " bundle create ..." itself. Settings given with -c outrank
  // the folder's own configuration.
  return "git -c safe.directory=" + q + " -c core.fsmonitor=false -C " + q;
}

std::vector<std::pair<std::string, std::string>> factory_git_env(const std::optional<forge::GitCredential>& credential,
                                                                 const std::filesystem::path& safe_folder) {
  std::vector<std::pair<std::string, std::string>> entries = {{"credential.helper", ""}, {"credential.interactive", "never"}};
  if (!safe_folder.empty()) entries.emplace_back("safe.directory", safe_folder.string());
  // The address prefix is part of the key, so git sends the header only with requests to matching
  // URLs.
  if (credential) entries.emplace_back("http." + credential->url_prefix + ".extraHeader", "AUTHORIZATION: " + credential->auth_header);
  std::vector<std::pair<std::string, std::string>> env;
  // The count must match the pairs, which are numbered from 0 without gaps, or git rejects the
  // configuration. With a safe folder and a credential there are four entries, so the count is 4
  // and the keys run from GIT_CONFIG_KEY_0 to GIT_CONFIG_KEY_3.
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), std::move(entries[i].first));
    env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), std::move(entries[i].second));
  }
  env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  env.emplace_back("GCM_INTERACTIVE", "never");
  return env;
}

boost::asio::awaitable<Result<GitCommandOutput>> run_git(std::filesystem::path folder, std::vector<std::string> args,
                                                         std::chrono::seconds timeout, std::optional<forge::GitCredential> credential) {
  // Copied before args is moved into the options. Error texts name only this first argument, so
  // the rest of the command line is not repeated in them.
  const std::string verb = args.empty() ? std::string() : args.front();
  auto git = platform::find_on_path("git");
  if (!git) co_return failf("git {} failed: git was not found on the search path", verb);
  platform::ProcessOptions options;
  options.program = *git;
  options.args = std::move(args);
  options.working_dir = std::move(folder);
  for (const auto& [name, value] : git_config::git_environment()) options.env.set.emplace_back(name, value);
  // git compares the folder it resolved (links followed) with the safe one.
  std::error_code ec;
  std::filesystem::path safe = std::filesystem::weakly_canonical(*options.working_dir, ec);
  // If the path cannot be resolved, the folder is named as it was given.
  if (ec) safe = *options.working_dir;
  for (auto& [name, value] : factory_git_env(credential, safe)) options.env.set.emplace_back(std::move(name), std::move(value));
  // Keeps git's messages in untranslated English.
  options.env.set.emplace_back("LC_ALL", "C");
  // The daemon's own environment never points git at another repository.
  options.env.unset = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_CONFIG_PARAMETERS"};
  auto ran = co_await platform::run_captured(std::move(options), "", timeout);
  if (!ran) co_return failf("git {} failed: {}", verb, ran.error().to_string());
  // A git ended by a signal has no exit code, which does not compare equal to 0, so it counts as
  // not ok.
  co_return GitCommandOutput{ran->exit_code == 0, std::move(ran->out), std::move(ran->err), ran->exit_code, ran->signal};
}

boost::asio::awaitable<Result<std::string>> run_git_checked(std::filesystem::path folder, std::vector<std::string> args,
                                                            std::chrono::seconds timeout, std::optional<forge::GitCredential> credential) {
  const std::string verb = args.empty() ? std::string() : args.front();
  auto ran = co_await run_git(std::move(folder), std::move(args), timeout, std::move(credential));
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (!ran->ok) {
    // Standard output stands in only when standard error is completely empty. The view points into
    // the result, which must stay alive until the message is built. Output of nothing but spaces
    // trims to empty and is treated as silent below.
    const std::string_view err = text::trim_unicode_space(ran->err.empty() ? ran->out : ran->err);
    if (!err.empty()) co_return failf("git {} failed: {}", verb, err);
    // A silent failure says how git ended: a signal and an exit code point at different causes
    // (a SIGKILL from outside, such as the kernel's out-of-memory killer, is signal 9).
    if (!ran->exit_code) co_return failf("git {} failed: no output (ended by signal {})", verb, ran->signal);
    co_return failf("git {} failed: no output (exit code {})", verb, *ran->exit_code);
  }
  co_return std::move(ran->out);
}

boost::asio::awaitable<Result<std::string>> mirror_target_sha(std::filesystem::path folder, std::string branch) {
  // The full ref name keeps a tag of the same name from matching, and "^{commit}" makes git check
  // that the ref leads to a commit. With --quiet a missing branch gives no error text, so the
  // message is made here.
  std::vector<std::string> args = {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch + "^{commit}"};
  auto ran = co_await run_git(std::move(folder), std::move(args), std::chrono::seconds(60));
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  const std::string_view sha = text::trim_unicode_space(ran->out);
  // At least 40 characters admits both SHA-1 ids (40) and SHA-256 ids (64).
  const bool hex = sha.size() >= 40 && std::ranges::all_of(sha, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!ran->ok || !hex) co_return failf("the factory's copy of the repository has no branch {}", branch);
  co_return std::string(sha);
}

}  // namespace wendro::factory
