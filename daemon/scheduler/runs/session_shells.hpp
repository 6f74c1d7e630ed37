#pragma once
// Shell runs as hidden terminal sessions of the daemon's session manager.

#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::scheduler {

std::shared_ptr<ShellSessions> session_manager_shells(std::shared_ptr<SessionManager> sessions,
                                                      boost::asio::thread_pool& blocking, db::DatabaseHandle db);

// The newest `budget` bytes of a session's output as its ring holds it, in-band markers left
// out, cut on a character boundary.
std::string session_output_tail(const session::Session& session, std::size_t budget);

}  // namespace wendro::daemon::scheduler
