#pragma once
// The account a program is started as, and this process's rights to switch to it.
//
// Switching to another account takes root's CAP_SETUID and CAP_SETGID; without them the only
// account possible is this process's own.

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::runas {

// The account a request names: "" and "*" stand for this process's own account, anything else
// is an account name, compared exactly.
Result<platform::Account> target_account(std::string_view requested);

// True when this process runs as root (effective user id 0).
bool running_as_root();

// Makes a capability this process holds (its permitted set) effective: "enabled", "not held by
// this process", or the failure of the call.
std::string enable_capability(int capability);
// "cap_setuid=enabled, cap_setgid=enabled" for the two that switching accounts needs.
std::string enable_spawn_capabilities();
// The capabilities this process holds, each "name=on" when effective, else "name=off", joined
// with ", " ("none" when it holds none).
Result<std::string> list_capabilities();

}  // namespace wendro::runas
