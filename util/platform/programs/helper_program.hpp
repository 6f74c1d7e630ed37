#pragma once
// Running an outside program the daemon asks for one answer (git, gh, az): found on a trusted
// search path and started by absolute path, from an argument list (no shell), with an
// allow-listed environment, in a session of its own (so no terminal can prompt), optionally
// as another account, with a time limit after which its whole group is killed. A run that
// returns early kills the group as well, so nothing outlives its caller.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::platform {

// The first folder of `path_list` holding an executable `name` that a privileged caller may
// trust: absolute, owned by root or this process's user, and writable by no one else (the
// same for the file). Folders that fail are skipped.
std::optional<std::filesystem::path> find_trusted_program(std::string_view name, std::string_view path_list);
// find_trusted_program over search_path().
std::optional<std::filesystem::path> find_trusted_program(std::string_view name);

struct HelperRun {
  std::filesystem::path program;  // absolute
  std::vector<std::string> args;
  // The account the program runs as; none: this process's own. A non-root process can only
  // name its own account.
  std::optional<std::string> run_as;
  // Set after the allow-list (HOME, USER, LOGNAME, SHELL and PATH of the account, LANG, and
  // the proxy settings of this process).
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> working_dir;
  std::chrono::milliseconds timeout{30000};
};

enum class HelperFailure { not_started, timed_out };

struct HelperResult {
  std::optional<HelperFailure> failure;  // set: `output` holds what arrived before it
  Error start_error;                     // for not_started: why
  RunOutput output;
};

// Runs the program with stdin from /dev/null and both outputs captured.
HelperResult run_helper(const HelperRun& run);

// The environment run_helper gives a child running as `account`.
Environment helper_environment(const Account& account, const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace wendro::platform
