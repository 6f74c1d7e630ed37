#pragma once
// Daemon events handed to the plugin hooks that subscribe to them. Emitting never waits: each
// matching hook gets a run of its own when one of its plugin's four hook slots is free, and is
// counted as dropped otherwise. The event data objects are built here from the daemon's own
// records (sessions created and exited, agents working and idle, task runs).

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/plugins/registry.hpp"
#include "protocol/server_message/sessions.hpp"
#include "protocol/session/info.hpp"
#include "protocol/task/task_run.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::plugins {

// The hook request a hook program reads: {"data", "event", "node_id", "plugin", "type": "event"}.
json::Value hook_request(const PluginRegistry& registry, const std::string& plugin_id, PluginEvent event, json::Value data);

// Admits or drops one run per matching hook and returns at once; the runs go on `executor`.
void emit_plugin_event(const std::shared_ptr<PluginRegistry>& registry, const boost::asio::any_io_executor& executor,
                       PluginEvent event, const json::Value& data);

using HookEvent = std::pair<PluginEvent, json::Value>;

// A session this node runs ("session.started" with the session's record under `session`);
// none for a session another node runs.
std::optional<HookEvent> session_started_event(const SessionInfo& session, const Uuid& this_node);
HookEvent session_exited_event(const Uuid& session_id, std::optional<std::int32_t> exit_code);
HookEvent agent_working_event(const Uuid& session_id);
// "agent.idle", or "chat.turn_completed" for a durable agent's turn.
HookEvent agent_idle_event(const server_message::AgentIdle& idle);
// A run that is no longer running.
std::optional<HookEvent> task_run_event(const TaskRun& run);

}  // namespace wendro::daemon::plugins
