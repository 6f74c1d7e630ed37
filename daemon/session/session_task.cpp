#include "daemon/session/session_task.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "daemon/core/logging.hpp"

namespace wendro::daemon::session {

void spawn_session_task(const boost::asio::any_io_executor& executor, std::string name, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(task), [name = std::move(name)](std::exception_ptr e) {
    if (!e) return;
    static const Log log("wendro_daemon::session");
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      log.error("session task ended by an exception", {kv("task", name), kv("error", x.what())});
    } catch (...) {
      log.error("session task ended by an exception", {kv("task", name)});
    }
  });
}

}  // namespace wendro::daemon::session
