#pragma once
// The command lines of the helper's modes:
//
//   wendro-runas <username> <working_dir> <program> [args...]      run as another account
//   wendro-runas --child-relay <working_dir> <program> [args...]   the relay (started by the first)
//   wendro-runas --diagnose                                        a report, always exit code 0

#include <span>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace wendro::runas {

struct ProgramRequest {
  std::string working_dir;
  std::string program;  // an absolute path, or a bare name found on the account's PATH
  std::vector<std::string> args;
};

struct RunAsRequest {
  std::string user;
  ProgramRequest run;
};

// The arguments after the mode: "missing <working_dir> argument" and so on when one is absent.
Result<RunAsRequest> read_run_as_arguments(std::span<const std::string> args);
Result<ProgramRequest> read_relay_arguments(std::span<const std::string> args);

// The relay's arguments for `run`: "--child-relay", the working folder, the program and its
// arguments, each passed on as it is.
std::vector<std::string> relay_arguments(const ProgramRequest& run);

}  // namespace wendro::runas
