/*
 * Joins an argument list into one quoted shell line, runs it as the given account and turns both a
 * script that did not run and a non-zero exit into an error that names the git subcommand.
 */
#include "daemon/factory/stages/account_git.hpp"

#include <fmt/format.h>

#include "daemon/factory/engine/run_script.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

boost::asio::awaitable<Result<std::string>> git_as(std::string account, std::filesystem::path folder,
                                                   std::vector<std::string> args, std::chrono::seconds timeout) {
  std::string script = "git";
  for (const auto& a : args) script += " " + sh_quote(a);
  // The command's name in messages: the first argument after the "-c"/"-C" options.
  std::size_t at = 0;
  while (at + 1 < args.size() && (args[at] == "-c" || args[at] == "-C")) at += 2;
  // For {"-C", "/x", "fetch"} the loop moves `at` from 0 to 2, so the verb is "fetch"; it is empty
  // when the options use up the arguments.
  const std::string verb = at < args.size() ? args[at] : std::string();
  auto ran = co_await run_script_as(std::move(account), std::move(folder), std::move(script), timeout);
  if (!ran) co_return failf("git {} failed: {}", verb, ran.error().to_string());
  // A missing exit code also differs from 0, and shows as "exit status -1" when there is no text.
  if (ran->exit_code != 0) {
    // Trimmed before the last newline is looked for, since a trailing newline would otherwise
    // leave an empty last line.
    std::string_view err = text::trim_unicode_space(ran->err.empty() ? ran->out : ran->err);
    if (const auto nl = err.rfind('\n'); nl != std::string_view::npos) err = err.substr(nl + 1);
    co_return failf("git {} failed: {}", verb, err.empty() ? std::string("exit status ") + std::to_string(ran->exit_code.value_or(-1)) : std::string(err));
  }
  co_return std::move(ran->out);
}

}  // namespace wendro::factory
