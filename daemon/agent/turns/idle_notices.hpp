#pragma once
// An agent that finished working becomes a stored notification of kind "agent_idle": keyed by
// "chat:" and the agent id (the session id without an agent), titled with the agent's name
// and " finished" (or the notice's own title), with the notice's detail as its body.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "protocol/notification/notification_record.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::agent {

NotificationRecord idle_notification(const server_message::AgentIdle& notice, const std::optional<std::string>& node_id,
                                     std::string id, std::int64_t now_ms);

// Stores a notification on the pool without waiting for it; a node without a store drops it, a
// store failure is only logged.
void push_notification(const db::DatabaseHandle& db, boost::asio::thread_pool* pool, NotificationRecord record);

// What each agent-idle event does for the notification list: one "agent_idle" notification,
// with a new id and the time of the event. `node_id` is none on a standalone node.
std::function<void(const server_message::AgentIdle&)> agent_idle_notifier(db::DatabaseHandle db, boost::asio::thread_pool* pool,
                                                                           std::optional<std::string> node_id);

}  // namespace wendro::daemon::agent
