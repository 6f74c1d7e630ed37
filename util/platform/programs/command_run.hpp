#pragma once
// Running an outside program to its end for its output, never longer than a limit.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::platform {

// `program` (a bare name looked up on the search path, or a path) with `args`, the variables
// of `env` set over the inherited environment, no input, and both outputs read. A non-zero
// exit is a result, not an error. The errors: a program that is not there (the system's text
// innermost), one that cannot start, and one still running at `limit`, which is killed with its
// group: "{program} did not finish within {n}s".
Result<RunOutput> run_command_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                           const std::vector<std::pair<std::string, std::string>>& env,
                                           std::chrono::milliseconds limit);

}  // namespace wendro::platform
