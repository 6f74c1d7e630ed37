#pragma once
// Run-as mode: starts the relay (this program with "--child-relay") as the account the request
// names, with that account's environment and this process's standard streams, and waits for it.
//
// Only root can switch accounts; any other caller can only name its own account. The account is
// taken on in the relay's process before it starts: supplementary groups, group and user id,
// each checked and checked to be irreversible; then the relay enters the working folder with
// the account's own rights. Root is never the account a program runs as.

#include <span>
#include <string>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::runas {

// `args`: the arguments after the program name. The relay's status, or the failure text.
Result<platform::ExitStatus> run_as_user(std::span<const std::string> args);

}  // namespace wendro::runas
