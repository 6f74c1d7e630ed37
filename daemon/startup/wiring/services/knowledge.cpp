#include "daemon/startup/wiring/services/knowledge.hpp"

#include "daemon/agent/services.hpp"
#include "daemon/config/file/save.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/knowledge/requests/agent_programs.hpp"
#include "daemon/knowledge/requests/maintenance_loop.hpp"
#include "daemon/knowledge/requests/reconcile.hpp"
#include "daemon/model_catalog/model_catalog.hpp"
#include "daemon/node_admin/host/metrics.hpp"
#include "daemon/plugins/registry.hpp"
#include "daemon/startup/config.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/startup/wiring/services/voice.hpp"
#include "daemon/voice/settings.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "util/platform/host.hpp"

namespace wendro::daemon {

std::shared_ptr<const knowledge::KnowledgeServices> knowledge_services(const std::shared_ptr<ServerState>& state,
                                                                       std::optional<Uuid> node_id) {
  auto s = std::make_shared<knowledge::KnowledgeServices>();
  s->db = state->db;
  s->config = state->shared_config;
  s->blocking = state->blocking;
  s->node_id = node_id;
  if (state->config && !state->config->config_path.empty())
    s->save_config = [path = state->config->config_path](const config::DaemonConfig& config) { return config::save_config(path, config); };
  s->node_name = [config = state->shared_config] {
    auto snap = config ? config->snapshot() : nullptr;
    if (snap && snap->display_name && !snap->display_name->empty()) return *snap->display_name;
    return platform::read_host_identity().hostname.value_or("this node");
  };
  // The agents' gossip exists only once the cluster has started: looked up at each change.
  std::weak_ptr<ServerState> weak = state;
  s->gossip = [weak](PeerMessage change) {
    auto live = weak.lock();
    if (live && live->agents && live->agents->gossip_record) live->agents->gossip_record(std::move(change));
  };
  if (state->broadcasts)
    s->announce = [broadcasts = state->broadcasts](const ServerMessage& message) {
      broadcasts->knowledge_events.send(to_value(message));
    };
  s->knowledge_changed = [] { knowledge::knowledge_wake().notify(); };
  if (auto data = ensure_data_dir())
    s->other_secrets = [voice_dir = voice_folder(*data)] {
      std::vector<std::string> out;
      if (auto key = voice::read_endpoint_key(voice_dir); key && *key) out.push_back(std::move(**key));
      return out;
    };
  s->client_program = knowledge::client_program_path();
  s->tool_access = [weak](const std::string& account) -> std::optional<agent_config_files::LocalDaemonAccess> {
    auto live = weak.lock();
    if (!live || !live->tool_access) return std::nullopt;
    return live->tool_access(account);
  };
  s->host_samples = [weak] {
    auto live = weak.lock();
    if (!live || !live->host_metrics) return std::vector<NodeMetricsSample>{};
    return node_admin::host_metrics_snapshot(*live->host_metrics);
  };
  // The plugins start after these services are made: looked up at each pass.
  s->plugin_servers = [weak](std::string_view account) {
    auto live = weak.lock();
    if (!live || !live->plugins) return std::vector<plugins::PluginMcpServer>{};
    return live->plugins->plugin_mcp_servers_for_account(account);
  };
  if (state->agents && state->agents->tables) {
    s->agent_cli_update_lock = state->agents->tables->cli_update_lock(state->agents->loop);
    // The updates outlive the request that starts them: each holds the services.
    std::weak_ptr<const knowledge::KnowledgeServices> self = s;
    s->start_agent_cli_updates = [self, loop = state->agents->loop](std::vector<AgentProvider> providers) {
      auto services = self.lock();
      if (!services) return;
      spawn_logged(loop, "agent CLI updates", [services, providers = std::move(providers)]() -> boost::asio::awaitable<void> {
        co_await knowledge::update_agent_clis(*services, providers);
      });
    };
  }
  s->drop_agent_models = [weak](AgentProvider provider) {
    auto live = weak.lock();
    if (live && live->models) live->models->invalidate_provider_models(rec::enum_name(provider));
  };
  return s;
}

}  // namespace wendro::daemon
