/*
 * Turns an agent-idle event into the pair a plugin hook gets, with the presence of agent_id
 * deciding the kind.
 */
#include "daemon/node_admin/idle_hook_event.hpp"

namespace wendro::daemon::node_admin {

std::pair<PluginEvent, json::Value> idle_hook_event(server_message::AgentIdle event) {
  const PluginEvent kind = event.agent_id ? PluginEvent::AgentTurnCompleted : PluginEvent::AgentIdle;
  json::Object payload;
  payload.push_back({.key = "session_id", .value = json::Value(event.session_id.to_string())});
  // An absent value is written as null rather than left out, so the payload has the same five keys
  // for both kinds.
  payload.push_back({.key = "agent_id", .value = event.agent_id ? json::Value(event.agent_id->to_string()) : json::Value()});
  payload.push_back({.key = "session_name",
                     .value = event.session_name ? json::Value(std::move(*event.session_name)) : json::Value()});
  payload.push_back({.key = "working_dir", .value = json::Value(std::move(event.working_dir))});
  payload.push_back({.key = "detail", .value = json::Value(std::move(event.detail))});
  return {kind, json::Value(std::move(payload))};
}

}  // namespace wendro::daemon::node_admin
