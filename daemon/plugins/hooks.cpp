/*
 * Turns daemon events into JSON requests and runs the plugin hooks subscribed to them. The builder
 * functions pair an event kind with its data; emit_plugin_event wraps that data in one request per
 * matching hook and spawns a detached run_hook, which calls the program and records the outcome.
 * The registry holds the shared state: a slot taken at emission is given back at the end of the
 * run.
 */
#include "daemon/plugins/hooks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "daemon/plugins/calls.hpp"
#include "daemon/plugins/logs.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::plugins {

namespace asio = boost::asio;

namespace {

json::Value object(std::vector<json::Member> members) {
  json::Value v{json::Object(std::move(members))};
  json::normalise(v);
  return v;
}

// An absent value still puts its key in the object, with a default-constructed json::Value, so the
// set of keys does not depend on the event.
json::Value optional_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }
json::Value optional_id(const std::optional<Uuid>& id) { return id ? json::Value(id->to_string()) : json::Value(); }
json::Value optional_code(const std::optional<std::int32_t>& code) {
  return code ? json::Value(static_cast<std::int64_t>(*code)) : json::Value();
}

// A hook run owns its slot until its counters are updated.
asio::awaitable<void> run_hook(std::shared_ptr<PluginRegistry> registry, InstalledPlugin plugin,
                               std::vector<std::string> run, PluginEvent event, json::Value request) {
  const std::string label = fmt::format("hook {}", rec::enum_name(event));
  // When the call gives no result, succeeded stays false: the run counts as failed, but no log
  // line is written here. With a result, only exit code 0 is a success.
  auto ran = co_await call_plugin(*registry, plugin, run, label, request, kHookTimeout);
  bool succeeded = false;
  if (ran) {
    succeeded = ran->exit_code == 0;
    if (!succeeded) append_plugin_log(registry->logs_dir(), plugin.record.id, label, platform::command_failure_text(label, *ran));
  }
  registry->record_hook_run(plugin.record.id, succeeded);
  registry->release_hook_slot(plugin.record.id);
}

}  // namespace

json::Value hook_request(const PluginRegistry& registry, const std::string& plugin_id, PluginEvent event, json::Value data) {
  return object({{"data", std::move(data)},
                 {"event", json::Value(std::string(rec::enum_name(event)))},
                 {"node_id", json::Value(registry.node_id().to_string())},
                 {"plugin", json::Value(plugin_id)},
                 {"type", json::Value("event")}});
}

void emit_plugin_event(const std::shared_ptr<PluginRegistry>& registry, const asio::any_io_executor& executor,
                       PluginEvent event, const json::Value& data) {
  for (auto& [plugin, run] : registry->hooks_for(event)) {
    const std::string id = plugin.record.id;
    // The slot is taken before the spawn, so runs still waiting to start count against the
    // plugin's four as well. A plugin with two matching hooks needs two slots. When none is free
    // only this hook is skipped; the loop goes on to the others.
    if (!registry->try_take_hook_slot(id)) {
      registry->count_dropped_hook(id);
      continue;
    }
    // Each run gets its own copy of the event data, since the caller's object may be gone by the
    // time the detached run starts.
    json::Value request = hook_request(*registry, id, event, data);
    asio::co_spawn(executor, run_hook(registry, std::move(plugin), std::move(run), event, std::move(request)), asio::detached);
  }
}

std::optional<HookEvent> session_started_event(const SessionInfo& session, const Uuid& this_node) {
  // A session without a node id counts as this node's; only an id naming another node yields
  // nothing.
  if (session.node_id && *session.node_id != this_node) return std::nullopt;
  return HookEvent{PluginEvent::SessionStarted, object({{"session", rec::to_value(session)}})};
}

HookEvent session_exited_event(const Uuid& session_id, std::optional<std::int32_t> exit_code) {
  return {PluginEvent::SessionExited,
          object({{"exit_code", optional_code(exit_code)}, {"session_id", json::Value(session_id.to_string())}})};
}

HookEvent agent_working_event(const Uuid& session_id) {
  return {PluginEvent::AgentWorking, object({{"session_id", json::Value(session_id.to_string())}})};
}

HookEvent agent_idle_event(const server_message::AgentIdle& idle) {
  // Only the presence of agent_id picks the event kind; the data has the same five keys in both
  // cases.
  return {idle.agent_id ? PluginEvent::AgentTurnCompleted : PluginEvent::AgentIdle,
          object({{"agent_id", optional_id(idle.agent_id)},
                  {"detail", json::Value(idle.detail)},
                  {"session_id", json::Value(idle.session_id.to_string())},
                  {"session_name", optional_text(idle.session_name)},
                  {"working_dir", json::Value(idle.working_dir)}})};
}

std::optional<HookEvent> task_run_event(const TaskRun& run) {
  // Any status but Running is reported, so a status added later would count as finished.
  if (run.status == TaskRunStatus::Running) return std::nullopt;
  return HookEvent{PluginEvent::TaskRunFinished,
                   object({{"attempt", json::Value(static_cast<std::uint64_t>(run.attempt))},
                           {"exit_code", optional_code(run.exit_code)},
                           {"finished_at", run.finished_at ? json::Value(run.finished_at->to_rfc3339()) : json::Value()},
                           {"run_id", json::Value(run.id.to_string())},
                           {"session_id", optional_id(run.session_id)},
                           {"started_at", json::Value(run.started_at.to_rfc3339())},
                           {"status", json::Value(std::string(rec::enum_name(run.status)))},
                           {"task_id", json::Value(run.task_id.to_string())}})};
}

}  // namespace wendro::daemon::plugins
