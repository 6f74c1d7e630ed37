#include "daemon/session/session_task.hpp"

#include <boost/asio/strand.hpp>

#include "daemon/core/spawn_logged.hpp"

namespace wendro::daemon::session {

void spawn_session_task(const boost::asio::any_io_executor& executor, std::string_view name, boost::asio::awaitable<void> task) {
  spawn_logged(boost::asio::make_strand(executor), name, std::move(task));
}

}  // namespace wendro::daemon::session
