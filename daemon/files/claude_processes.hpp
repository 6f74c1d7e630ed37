#pragma once
// The Claude Code processes running on this node, which a client may adopt as sessions: every
// process whose name starts with "claude" (letter case ignored), in the order /proc lists them,
// with the folder holding its program and its command line where the daemon may read them.

#include <vector>

#include "protocol/fs/process_info.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::files {

// Never fails: what cannot be read is left out (a process) or null (a field). Blocking.
std::vector<ProcessInfo> list_claude_processes();
// `process_list` of those processes; an unreadable process table reads as none. Blocking.
ServerMessage process_list_reply();

}  // namespace wendro::daemon::files
