#pragma once
// Plugs the followers of agents' Bash task files into the SDK-mode back end: each claude
// program gets its own set, publishing into its session's output and ended with the program.

#include "daemon/session/session_manager.hpp"

namespace wendro::daemon {

// Sets the manager's slot; start-up calls it before it shares the manager.
void plug_bash_task_output(SessionManager& sessions);

}  // namespace wendro::daemon
