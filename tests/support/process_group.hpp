#pragma once
// Programs a test starts that may outlive it if nothing ends them (daemons, terminal holders):
// each gets a session and process group of its own, reads nothing, and writes only its standard
// error, to a file; no other descriptor of the test's reaches it. Such a program never holds
// the pipe the test runner reads the test's output from, and the whole group ends with one
// signal whatever the program started.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wendro::test_support {

struct IsolatedProgram {
  std::filesystem::path program;
  std::vector<std::string> argv;  // argv[0] included
  std::vector<std::string> env;   // NAME=value entries, the whole environment
  std::filesystem::path stderr_file;  // created, or emptied
  // The account it runs as (a root test's way to start a program as an ordinary account): its
  // uid and gid, with no supplementary groups. None: the test's own.
  std::optional<std::pair<uid_t, gid_t>> account;
};

// The started program's pid, which is also its session and group id; -1 when fork failed.
pid_t start_isolated(const IsolatedProgram& spec);

// This process's environment with `overrides` (NAME=value) put in place of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

// Kills every process of the group `leader` leads and reaps the leader (when it is our child).
void end_group(pid_t leader);

// The exit status of our child `pid` (its code, or 128 + the signal), or -1 when it did not end
// within `budget`. Woken by the exit itself (a pidfd), not by polling.
int wait_exit_within(pid_t pid, std::chrono::milliseconds budget);

}  // namespace wendro::test_support
