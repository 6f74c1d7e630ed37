#pragma once
// What the session process requests need of the daemon: the session manager, the blocking pool
// terminals are spawned on, the audit log, and the channel that tells every connection of a new
// session. Start-up fills it once; an empty function means the node has no such thing.

#include <functional>
#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "daemon/db/general/audit_log.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::session_process {

struct ProcessServices {
  std::shared_ptr<SessionManager> sessions;
  boost::asio::thread_pool* blocking = nullptr;
  audit::AuditLog audit;  // disabled: nothing is audited
  std::function<void(const SessionInfo&)> session_created;
};

}  // namespace wendro::daemon::session_process
