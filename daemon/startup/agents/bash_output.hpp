#pragma once
// Plugs the followers of agents' Bash task files into the SDK-mode back end: each claude
// program gets its own set, publishing into its session's output and ended with the program.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/session/session_manager.hpp"

namespace wendro::daemon {

// Sets the manager's slot; start-up calls it before it shares the manager. The followers run on
// `loop`, their file work on `blocking`.
void plug_bash_task_output(SessionManager& sessions, const boost::asio::any_io_executor& loop,
                           boost::asio::thread_pool& blocking);

}  // namespace wendro::daemon
