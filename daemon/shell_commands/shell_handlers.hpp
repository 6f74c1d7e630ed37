#pragma once
// The registration of the agent shell requests with the server core, on their routes. A
// failure is answered as one `error` whose text carries its whole chain of causes.

#include <memory>

#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/shell_commands/agent_shell.hpp"

namespace wendro::daemon::shell_commands {

void add_agent_shell_handlers(server::HandlerTable& table, std::shared_ptr<const AgentShellServices> services);

}  // namespace wendro::daemon::shell_commands
