/*
 * Starts the plugin registry and feeds it the daemon's events. start_plugins connects the registry
 * to the cluster and the knowledge pass, starts its reconciler and then one listener coroutine per
 * broadcast channel; each listener maps records to hook events until its channel closes.
 * plugin_api_route separately gives plugins a way to the Azure DevOps service.
 */
#include "daemon/startup/wiring/services/plugins.hpp"

#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "cluster/node/cluster_node.hpp"
#include "cluster/replication/replicator.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/forge/azure_devops/handlers.hpp"
#include "daemon/forge/azure_devops/service_state.hpp"
#include "daemon/knowledge/requests/maintenance_loop.hpp"
#include "daemon/plugins/api_route.hpp"
#include "daemon/plugins/hooks.hpp"
#include "daemon/plugins/install.hpp"
#include "daemon/plugins/peer_records.hpp"
#include "daemon/plugins/plugin_log_target.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/startup/config.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/services.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/server_message/tasks.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;
using plugins::HookEvent;

namespace {

// One listener: every record of the channel mapped to at most one event, handed on without
// waiting for a hook. A listener that fell behind says so and goes on.
template <class T, class Map>
asio::awaitable<void> forward_plugin_events(std::shared_ptr<plugins::PluginRegistry> registry, typename Broadcast<T>::Receiver rx,
                                     Map map) {
  auto executor = co_await asio::this_coro::executor;
  server::BroadcastWaiter<T> waiter(std::make_shared<typename Broadcast<T>::Receiver>(std::move(rx)), server::WaitStop{});
  for (;;) {
    auto got = co_await waiter.next();
    // The loop ends when the waiter gives nothing or the channel is closed. Until then this
    // coroutine holds the registry, so the registry lives at least as long as its listeners.
    if (!got || got->kind == Broadcast<T>::Received::Kind::closed) co_return;
    if (got->kind == Broadcast<T>::Received::Kind::lagged) {
      plugins::hooks_log().warn("plugin hooks fell behind; events skipped", {log::kv("missed", got->skipped)});
      continue;
    }
    if (!got->message) continue;
    std::optional<HookEvent> event = map(*got->message);
    // A record that the map answers with nothing is dropped here without a trace, which is how a
    // listener picks its events out of a busy channel.
    if (event) plugins::emit_plugin_event(registry, executor, event->first, event->second);
  }
}

// The node is taken by value, so the coroutine's frame keeps it alive until the change has been
// applied.
asio::awaitable<void> gossip_plugin(std::shared_ptr<cluster::ClusterNode> node, PeerMessage change) {
  co_await node->replicator().apply_local_mutation(std::move(change));
}

// An agent's idle notice among a channel's server messages.
std::optional<HookEvent> idle_in(const json::Value& message) {
  // Looks at the type field first, so that the many other messages of the channel are turned away
  // before the costlier full parse.
  const auto* type = message.is_object() ? message.find("type") : nullptr;
  if (!type || !type->is_string() || type->as_string() != "agent_idle") return std::nullopt;
  auto read = read_server_message_value(message);
  if (!read) return std::nullopt;
  const auto* idle = read->get<server_message::AgentIdle>();
  if (!idle) return std::nullopt;
  return plugins::agent_idle_event(*idle);
}

template <class T, class Map>
void spawn_listener(const asio::any_io_executor& executor, const std::shared_ptr<plugins::PluginRegistry>& registry,
                    const Broadcast<T>& channel, Map map) {
  // The subscription is made here, not inside the coroutine, so records sent after this call are
  // received even if the coroutine has not run yet. Each listener gets its own strand, so its map
  // function is never run by two threads at once and may keep state without a lock.
  asio::co_spawn(asio::make_strand(executor), forward_plugin_events<T>(registry, channel.subscribe(), std::move(map)),
                 asio::detached);
}

}  // namespace

std::shared_ptr<plugins::PluginRegistry> start_plugins(const asio::any_io_executor& executor,
                                                       const std::filesystem::path& data_dir, const ServerState& state) {
  std::optional<Uuid> node_id;
  // Outside a cluster there is no id, and the registry is built without one.
  if (state.config && state.config->loaded && state.config->loaded->cluster) node_id = state.config->loaded->cluster->node_id;
  auto registry = std::make_shared<plugins::PluginRegistry>(node_id, state.db, state.shared_config, data_dir);
  if (auto node = state.cluster_node) {
    // One strand keeps the changes in order; each is merged into the cluster state and queued
    // to every peer.
    auto strand = asio::make_strand(executor);
    // Held weakly, since the registry keeps this callback and would otherwise keep the cluster
    // node alive with it. When the node is gone, the record is not sent.
    std::weak_ptr<cluster::ClusterNode> weak = node;
    registry->gossip_record = [weak, strand](const PluginRecord& record) {
      auto live = weak.lock();
      if (!live) return;
      spawn_logged(strand, "plugin gossip", gossip_plugin(live, PeerMessage::make(peer_message::PluginUpserted{record})));
    };
  }
  // This and the two callbacks are set before the reconciler starts, so that even its first pass
  // finds them in place and no change it makes goes unreported.
  if (state.peer_plugins) state.peer_plugins->attach(registry);
  // The coding tools' MCP entries follow the plugins: a changed set wakes the knowledge pass.
  registry->mcp_plugins_changed = [] { knowledge::knowledge_wake().notify(); };
  plugins::start_plugin_reconciler(executor, registry);
  spawn_plugin_hook_forwarders(executor, registry, state);
  return registry;
}

void spawn_plugin_hook_forwarders(const asio::any_io_executor& executor,
                                  const std::shared_ptr<plugins::PluginRegistry>& registry, const ServerState& state) {
  const Uuid here = registry->node_id();
  // Each source is optional: a missing one leaves out its own events and the other listeners still
  // start.
  if (state.broadcasts) {
    spawn_listener<SessionInfo>(executor, registry, state.broadcasts->session_created,
                                [here](const SessionInfo& s) { return plugins::session_started_event(s, here); });
    // An idle notice can arrive on either channel, so both get a listener with the same filter.
    for (const auto* channel : {&state.broadcasts->session_events, &state.broadcasts->agent_events})
      spawn_listener<json::Value>(executor, registry, *channel, idle_in);
  }
  if (state.sessions) {
    spawn_listener<session::SessionCompletion>(executor, registry, state.sessions->completions(),
                                               [](const session::SessionCompletion& done) -> std::optional<HookEvent> {
                                                 return plugins::session_exited_event(done.session_id, done.exit_code);
                                               });
    // A session whose agent starts working: the first update that shows it working.
    auto working = std::make_shared<std::set<Uuid>>();
    spawn_listener<SessionInfo>(executor, registry, state.sessions->updates(),
                                [working](const SessionInfo& s) -> std::optional<HookEvent> {
                                  // Only the change to working gives an event: updates of working,
                                  // working, idle, working for one session emit at the first and
                                  // the fourth. The idle update erases the id, without which the
                                  // fourth would be taken for a repeat.
                                  if (!s.agent_working) {
                                    working->erase(s.id);
                                    return std::nullopt;
                                  }
                                  if (!working->insert(s.id).second) return std::nullopt;
                                  return plugins::agent_working_event(s.id);
                                });
  }
  if (state.scheduler)
    spawn_listener<TaskRun>(executor, registry, state.scheduler->run_events,
                            [](const TaskRun& run) { return plugins::task_run_event(run); });
}

server::Handler plugin_api_route(const ServerState& state) {
  plugins::AzureDevopsAccess access;
  // Without the service both callbacks stay unset, and the route is still built.
  if (auto service = state.azure_devops) {
    std::weak_ptr<forge::AzureDevopsService> weak = service;
    access.accounts = [weak] {
      std::vector<plugins::AzureDevopsAccess::Account> out;
      auto live = weak.lock();
      if (!live) return out;
      // The list is put together anew at each call from the configured accounts. An account of the
      // factory is listed too, but marked as not serving plugins.
      for (const auto& config : live->azure_devops_accounts()) {
        plugins::AzureDevopsAccess::Account account{.id = config.id,
                                                    .organizations = config.organizations,
                                                    .serves_plugins = config.purpose != ForgeAccountPurpose::Factory,
                                                    .found = {}};
        // Organizations found by the service are added only once it has published a snapshot for
        // the account; until then the field is empty and the configured ones stand alone.
        if (auto snapshot = live->published_snapshot(config.id)) account.found = snapshot->organizations;
        out.push_back(std::move(account));
      }
      return out;
    };
    // Unlike the account list, this closure holds the service strongly, so the service lives as
    // long as the route can call it. The request is a by-value parameter and stays in the
    // coroutine's frame until the reply is ready.
    access.call = [service](ClientMessage request) -> asio::awaitable<ServerMessage> {
      co_return co_await forge::handle_routed_azure_devops_request(service, request, true);
    };
  }
  return plugins::azure_devops_plugin_route(state.plugins, std::move(access));
}

}  // namespace wendro::daemon
