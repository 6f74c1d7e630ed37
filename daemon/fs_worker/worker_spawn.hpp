#pragma once
// Starting `wendrod fs-worker` under a member's OS account: this daemon's own executable,
// standard input and output as the request and reply pipes, an environment built from nothing
// (PATH, LANG, HOME, USER, LOGNAME) and no other descriptor of the daemon's.

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::daemon::fs_worker {

// Errors: the account lookup's; "cannot start the file worker as root" (the worker would have
// every file of the node); "cannot start the file worker as {}: the daemon does not run as
// root" for another account of a daemon that is not root; the spawn's.
// `program`: the executable to start (tests name the built one); none: this process's own.
Result<platform::Child> start_member_file_worker(std::string_view os_user,
                                        std::optional<std::filesystem::path> program = std::nullopt);

}  // namespace wendro::daemon::fs_worker
