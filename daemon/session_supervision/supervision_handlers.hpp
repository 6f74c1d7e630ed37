#pragma once
// Registers the supervision requests with the server core on the routes it gives them:
// `set_session_attention`, `report_session_subagent` and `agent_turn_failed` (no reply) and
// `get_session_activity` (one reply).

#include <memory>

#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/session_supervision/supervision_services.hpp"

namespace wendro::daemon::session_supervision {

// `services` is only reached when a request arrives (a table built to list kinds needs none).
void add_supervision_handlers(server::HandlerTable& table, std::shared_ptr<const SupervisionServices> services);

}  // namespace wendro::daemon::session_supervision
