/*
 * Runs a command with optional input and turns the captured output into one bounded text with an
 * exit code.
 */
#include "daemon/factory/engine/command_output.hpp"

#include "util/text/unicode.hpp"

namespace wendro::factory {

CommandOutput command_output(const platform::CapturedOutput& run, std::size_t output_limit) {
  std::string both = run.out + run.err;
  // Cuts from the front: with a limit of 10, 8 bytes of output and 6 of errors keep the last 4 and
  // all 6. The cut may split a character, so decoding comes after it.
  if (both.size() > output_limit) both.erase(0, both.size() - output_limit);
  CommandOutput out;
  out.text = text::lossy_utf8(both);
  out.code = run.exit_code.value_or(-1);
  out.success = run.exit_code == 0;
  return out;
}

boost::asio::awaitable<Result<CommandOutput>> run_with_input(platform::ProcessOptions command, std::optional<std::string> input,
                                                             std::chrono::seconds timeout, std::size_t output_limit) {
  std::string bytes = input ? std::move(*input) : std::string();
  auto ran = co_await platform::run_captured(std::move(command), std::move(bytes), timeout);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  co_return command_output(*ran, output_limit);
}

}  // namespace wendro::factory
