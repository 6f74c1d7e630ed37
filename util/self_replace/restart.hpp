#pragma once
// Restarting after an update: the new binary is started from an argument list (never through
// a shell) as a detached process in a session of its own, with its standard streams on
// /dev/null and no other inherited descriptor, once the calling process has exited, so that
// it never meets the old process's port, database or locks still open. The calling process
// ends.

#include <filesystem>
#include <string>
#include <vector>

namespace wendro::self_replace {

// The argument list the restart runs: the executable's path, then `args`. No shell, so no
// character of a path is ever interpreted.
std::vector<std::string> restart_command_line(const std::filesystem::path& executable,
                                              const std::vector<std::string>& args);

// Starts `executable` with `args` (argv[1..]) as described above and ends this process with
// exit code 0. The outcome of the start is not waited for.
[[noreturn]] void restart_self(const std::filesystem::path& executable, const std::vector<std::string>& args);

// replace_executable_in_use(new_path, target), then restart_self(target, args). When the replacement
// fails, writes "self_replace: " and the error with its causes to standard error and ends
// this process with exit code 1; the old executable then stays in place.
[[noreturn]] void replace_and_restart(const std::filesystem::path& target, const std::filesystem::path& new_path,
                                      const std::vector<std::string>& args);

}  // namespace wendro::self_replace
