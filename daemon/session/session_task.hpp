#pragma once
// Starts a task of a session (its output persistence, exit watch, idle watch) on a strand of its
// own over the given loop; an exception that escapes the task is logged with the task's name
// instead of being dropped.

#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace wendro::daemon::session {

void spawn_session_task(const boost::asio::any_io_executor& executor, std::string name, boost::asio::awaitable<void> task);

}  // namespace wendro::daemon::session
