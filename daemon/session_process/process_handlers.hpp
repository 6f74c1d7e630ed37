#pragma once
// Registers the session process requests with the server core, `adopt_session` and
// `restart_pty_process`, on the routes the server core gives them. Each handler sends its
// replies in order.

#include <memory>

#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/session_process/process_services.hpp"

namespace wendro::daemon::session_process {

// `services` is only reached when a request arrives (a table built to list kinds needs none).
void add_session_process_handlers(server::HandlerTable& table, std::shared_ptr<const ProcessServices> services);

}  // namespace wendro::daemon::session_process
