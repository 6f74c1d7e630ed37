#pragma once
// Programs started to outlive this process: a child, a new session, a child of that (so the program is
// no session leader and never gets a controlling terminal back), standard streams on /dev/null,
// every other inherited descriptor closed, then execve. The program is re-parented to init (or
// the nearest subreaper) and this process keeps no handle on it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace wendro::platform {

struct DetachedProcess {
  pid_t pid = 0;
  std::optional<std::int64_t> start_time;  // process_start_time, none when unreadable
};

// What the program is handed beyond its command line: one open descriptor (as descriptor 3,
// the only one past the standard streams) and variables added to this process's environment.
struct DetachedHandOver {
  int fd = -1;                         // none when negative
  std::vector<std::string> extra_env;  // "NAME=value"
};

// Starts `program` with `args` (argv[1..]; argv[0] is the program path), this process's
// environment and working folder. Returns once the program runs (its execve succeeded) or with
// the reason it could not start.
Result<DetachedProcess> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const DetachedHandOver& hand_over = {});

}  // namespace wendro::platform
