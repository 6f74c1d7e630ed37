#pragma once
// An agent-idle event as the plugins' hooks receive it: the event kind and its JSON payload.

#include <utility>

#include "protocol/plugin/plugin_manifest.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::node_admin {

// "chat.turn_completed" for a durable agent's session, else "agent.idle"; the payload carries
// `session_id`, `agent_id` (null without one), `session_name` (or null), `working_dir` and
// `detail`.
std::pair<PluginEvent, json::Value> idle_hook_event(server_message::AgentIdle event);

}  // namespace wendro::daemon::node_admin
