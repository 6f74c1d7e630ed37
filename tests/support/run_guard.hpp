#pragma once
// The end of everything a test program started, however the program ends (a crash, a time
// limit's kill, a test that fails half way): before the tests run, the program marks its
// environment with a variable of its own and starts a guard process. Every process started
// from then on inherits the mark (daemons, the terminal holders and restarted daemons they
// start, and their programs), unless it was given a clean environment. When the test program
// is gone, the guard kills every process that still carries the mark, without cgroups or
// knowing who started whom, then reports what it ended on standard error.

#include <sys/types.h>

#include <string>
#include <vector>

namespace wendro::test_support {

// The environment variable holding the mark.
inline constexpr const char* kRunGuardVariable = "TEST_RUN_GUARD";

// Marks the environment and starts the guard. Called from main, before any thread starts.
void start_run_guard();

// The pids of the processes other than this one whose environment holds `mark`.
std::vector<pid_t> processes_marked(const std::string& mark);

}  // namespace wendro::test_support
