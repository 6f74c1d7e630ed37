#pragma once
// Starts a task of a session (its output persistence, exit watch, idle watch) on a strand of its
// own over the given loop, through spawn_logged. `name` is static text, as spawn_logged keeps a
// view of it.

#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace wendro::daemon::session {

void spawn_session_task(const boost::asio::any_io_executor& executor, std::string_view name, boost::asio::awaitable<void> task);

}  // namespace wendro::daemon::session
