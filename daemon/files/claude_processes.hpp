#pragma once
// The Claude Code processes running on this node, which a client may adopt as sessions: every
// process whose name starts with "claude" (letter case ignored), in the order /proc lists them,
// with the folder holding its program and its command line where the daemon may read them.

#include <vector>

#include "protocol/fs/process_info.hpp"

namespace wendro::daemon::files {

// Never fails: what cannot be read is left out (a process) or null (a field). Blocking.
std::vector<ProcessInfo> list_claude_processes();

}  // namespace wendro::daemon::files
