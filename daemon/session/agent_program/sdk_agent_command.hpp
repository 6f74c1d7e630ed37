#pragma once
// Running an agent-related program to its end (the agent program's own update, for one):
// its output collected, a time limit, and errors that name the command and what went wrong.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::daemon::session {

// The program starts in `working_dir` (the temporary folder when that does not exist), as
// `run_as_user` when given, with the daemon's environment less "CLAUDECODE" plus `env`, and
// its input connected to nothing. Errors: "`<command>` did not finish within <n> s" (the
// program is ended), "could not run `<command>`: <error>", "`<command>` failed (exit code:
// <code>): <first non-blank output line, else "no output">".
Result<platform::RunOutput> run_agent_command(const std::string& program, const std::vector<std::string>& args,
                                              const std::string& working_dir, const std::optional<std::string>& run_as_user,
                                              const std::map<std::string, std::string>& env, std::chrono::seconds timeout);

}  // namespace wendro::daemon::session
