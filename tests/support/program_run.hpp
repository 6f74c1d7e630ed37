#pragma once
// Runs a program as a test starts a peer or a command-line tool: an argument list (no shell,
// looked up on PATH), standard output and error gathered together, the exit status, and a
// time limit after which the program is killed.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wendro::test_support {

struct ProgramRun {
  int status = -1;     // the exit code, or 128 + the signal that ended it
  std::string output;  // standard output and error together
};

// What the program reads: `text`, then the end of its input once `close_when` holds for the
// output so far (at once when unset). A small text: it must fit the pipe.
struct ProgramInput {
  std::string text;
  std::function<bool(const std::string& output)> close_when;
};

// Without `input` the program's standard input is /dev/null.
ProgramRun run_program(const std::vector<std::string>& argv, std::optional<ProgramInput> input = std::nullopt,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace wendro::test_support
