/*
 * Looks up an OS account, prepares a shell process for it and awaits its captured output. The
 * checked form builds on the plain one and turns a non-zero exit into an error, while the plain
 * one hands the exit code back to its caller.
 */
#include "daemon/factory/engine/run_script.hpp"

#include <system_error>

#include "util/platform/programs/run_as.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

boost::asio::awaitable<Result<platform::CapturedOutput>> run_script_as(std::string account, std::filesystem::path folder,
                                                                       std::string script, std::chrono::seconds timeout,
                                                                       std::string input) {
  auto found = platform::lookup_account(account);
  if (!found) co_return std::unexpected(std::move(found.error()));
  platform::ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  std::error_code ec;
  // The error_code overload keeps a home that can't be examined from throwing; such a home counts
  // as no directory, and "/" is used.
  if (folder.empty()) folder = !found->home.empty() && std::filesystem::is_directory(found->home, ec) ? found->home : "/";
  options.working_dir = std::move(folder);
  options.env = platform::account_environment(*found);
  options.env.set.emplace_back("LC_ALL", "C");
  options.env.set.emplace_back("CI", "1");
  if (auto r = platform::run_as(options, *found); !r) co_return std::unexpected(std::move(r.error()));
  co_return co_await platform::run_captured(std::move(options), std::move(input), timeout);
}

boost::asio::awaitable<Result<std::string>> run_script_checked(std::string account, std::filesystem::path folder, std::string script) {
  // Passes copies, since the script text is needed again for the failure message.
  auto ran = co_await run_script_as(account, folder, script, std::chrono::seconds(120));  // co_await-ok: named values
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  const std::string output(text::trim_unicode_space(ran->out + ran->err));
  if (ran->exit_code != 0) co_return failf("{} failed: {}", script, output);
  co_return output;
}

std::string sh_quote(std::string_view text) {
  std::string out = "'";
  // A quote can't be escaped inside single quotes, so it closes the word, adds \' and reopens:
  // it's becomes 'it'\''s'. An empty text gives '', still one word.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace wendro::factory
