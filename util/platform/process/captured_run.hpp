#pragma once
// Running a short-lived child program for its whole output, without holding a thread: its input
// written by a task of its own, standard output kept up to 1 MiB (more is a failure), standard
// error cut at 64 KiB, all of it under one time limit. The child leads its own process group,
// and the group is killed when the child exits, when the limit passes or when the caller drops
// the run, so nothing it started outlives it. A non-zero exit is a result, not a failure; the
// caller judges the code and the output.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::platform {

inline constexpr std::size_t kCapturedStdoutLimit = 1048576;
inline constexpr std::size_t kCapturedStderrLimit = 65536;

struct CapturedOutput {
  std::string out;                // at most kCapturedStdoutLimit bytes
  std::string err;                // the first kCapturedStderrLimit bytes, invalid UTF-8 replaced
  std::optional<int> exit_code;   // none: ended by a signal
  int signal = 0;                 // the signal that ended it, when it has no exit code
};

// Runs `command` (its standard streams are made pipes here) with `input` on standard input and
// `timeout` over the whole run. Failures are one-line texts: "failed to start: {}", "timed out
// after {} s" (whole seconds), "failed to read output: {}", "failed to read stderr: {}",
// "failed to wait: {}", "output is larger than 1024 KiB".
boost::asio::awaitable<Result<CapturedOutput>> run_captured(ProcessOptions command, std::string input,
                                                            std::chrono::nanoseconds timeout);

// "{label} failed: {last non-empty stderr line}", else "{label} exited with code {n}" (or
// "with a signal"): the one-line summary of a run that did not succeed.
std::string command_failure_text(std::string_view label, const CapturedOutput& output);

}  // namespace wendro::platform
