#pragma once
// A command run to its end for one text: its standard output and then its standard error, of
// which only the last `output_limit` bytes are kept (decoded as UTF-8, invalid bytes replaced),
// with its exit code. A command that could not be run to an exit is an error; a non-zero exit
// is a result with `success` false.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"
#include "util/platform/process/captured_run.hpp"

namespace wendro::factory {

inline constexpr std::size_t kCommandOutputLimit = 24576;

struct CommandOutput {
  std::string text;
  int code = -1;  // -1 when a signal ended the command
  bool success = false;
};

// The output of a run that ended, cut to its last `output_limit` bytes.
CommandOutput command_output(const platform::CapturedOutput& run, std::size_t output_limit);

boost::asio::awaitable<Result<CommandOutput>> run_with_input(platform::ProcessOptions command, std::optional<std::string> input,
                                                             std::chrono::seconds timeout,
                                                             std::size_t output_limit = kCommandOutputLimit);

}  // namespace wendro::factory
