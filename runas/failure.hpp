#pragma once
// What every mode of the helper shares: the form of a failed call's text, the handling of the
// stop signals, and ending with the status of the process it ran.
//
// A failure is one text. A failed system call reads "{call} failed: error {errno} ({text})".
//
// SIGINT, SIGTERM and SIGHUP do not stop the helper while its program runs: they are passed to
// the program's process group, which decides. (Typed at a terminal, Ctrl+C reaches the program
// through its own terminal instead.)

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::runas {

std::string call_failed(std::string_view call, int err);

// Installs the handlers that pass the stop signals on; until a target is set they are ignored.
Result<void> pass_stop_signals_on();

// Starts a process whose group receives the stop signals from then on: a signal that arrives
// while it is being started is held and passed on once it runs.
Result<platform::Child> spawn_receiving_stop_signals(const platform::ProcessOptions& options);

// Ends this process the way `status` says its program ended: with its exit code, or by the
// same signal (without a core file of our own).
[[noreturn]] void end_like(const platform::ExitStatus& status);

}  // namespace wendro::runas
