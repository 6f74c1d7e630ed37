#pragma once
// Replaces the running process with a program (used to restart after an update).

#include <filesystem>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace wendro::platform {

// Runs `program` with `args` (argv[1..]; argv[0] is the program path) in place of this process,
// keeping its pid and environment. Every descriptor above 2 is closed on the way, so listening
// sockets, the database and locks are released before the new program opens them again.
// Returns only on failure.
Result<void> reexec(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace wendro::platform
