#pragma once
// An agent that finished working becomes a stored notification of kind "agent_idle": keyed by
// "chat:" and the agent id (the session id without an agent), titled with the agent's name
// and " finished" (or the notice's own title), with the notice's detail as its body.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/notification/notification_record.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::agent {

NotificationRecord idle_notification(const server_message::AgentIdle& notice, const std::optional<std::string>& node_id,
                                     std::string id, std::int64_t now_ms);

}  // namespace wendro::daemon::agent
