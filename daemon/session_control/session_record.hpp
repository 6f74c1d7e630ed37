#pragma once
// Requests that change a session's descriptive record rather than its process:
// `rename_session` and `set_layout_slot`. Each changes the record under the session's lock,
// stores the change, announces it to the other clients and to the cluster.

#include <functional>
#include <vector>

#include "daemon/db/agents/agents.hpp"

#include "daemon/session/session_manager.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::session_control {

// One `session_updated` with the new name, or one `error` "session <id> not found". A store
// failure only warns: the rename stays in memory and is announced.
std::vector<ServerMessage> rename_session(SessionManager& sessions, const client_message::RenameSession& request);

// Always one `layout_slot_set` echoing the request id; a failure is in its `error`. An agent
// target is written to the session manager's store (without one, every agent is unknown), and
// the changed agent handed to `agent_changed` (which tells the clients and the peers).
std::vector<ServerMessage> set_layout_slot(SessionManager& sessions, const client_message::SetLayoutSlot& request,
                                           const std::function<void(const db::AgentInfoRow&)>& agent_changed = {});

}  // namespace wendro::daemon::session_control
