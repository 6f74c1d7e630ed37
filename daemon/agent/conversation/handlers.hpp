#pragma once
// The requests about what an agent's program holds outside the daemon: the conversations it
// could continue and the account it is signed in with.

#include <memory>

#include "daemon/agent/services.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::daemon::agent {

void add_agent_conversation_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services);

}  // namespace wendro::daemon::agent
