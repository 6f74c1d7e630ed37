#pragma once
// The wait of a server child's exit watch (daemon/session/agent_program/server/exit_watch.cpp) for the first of its ends.

#include <boost/asio/awaitable.hpp>

#include "daemon/session/agent_program/server/backend.hpp"

namespace wendro::daemon::session {

enum class ServerEnd { ended, stopped, finished };

// The first of: the child ends by itself, a stop request, the turn's outcome; the outcome is
// looked at first, then the stop request. On a task of the loop, which watches a pidfd of its
// own and the stop pipe; polled when the loop would not take them.
boost::asio::awaitable<ServerEnd> first_server_end(platform::Child& child, WakePipe& stop, TurnDone& done);

}  // namespace wendro::daemon::session
