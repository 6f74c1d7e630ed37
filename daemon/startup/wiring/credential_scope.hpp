#pragma once
// The gate's look-ups for a session credential's scope: the account an agent or a task runs
// as, and the sessions of a team, read where this node keeps them.

#include <memory>

#include "daemon/auth/gate.hpp"

namespace wendro::daemon {

struct ServerState;

void bind_credential_scope(GateServices& gate, const std::shared_ptr<ServerState>& state);

}  // namespace wendro::daemon
