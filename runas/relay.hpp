#pragma once
// Relay mode: runs the program as the account this process already is, in the working folder,
// and ends with its status. When standard input and output are both terminals the program runs
// in a pseudo-terminal of its own, relayed to ours (terminal_relay.hpp); otherwise it gets our
// standard streams as they are.

#include <span>
#include <string>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::runas {

// `args`: the arguments after "--child-relay". The program's status, or the failure text.
Result<platform::ExitStatus> run_child_relay(std::span<const std::string> args);

}  // namespace wendro::runas
