// The services every group of request handlers is built with, gathered from the server state.

#include "daemon/startup/requests/services.hpp"

#include "daemon/discovery/discover_nodes.hpp"
#include "daemon/model_catalog/model_catalog.hpp"
#include "daemon/server/connected_clients.hpp"
#include "daemon/session_streams/conn_streams.hpp"
#include "daemon/startup/agents/shell.hpp"
#include "daemon/startup/cluster/formation.hpp"
#include "daemon/startup/wiring/services/factory.hpp"
#include "daemon/startup/wiring/node_update.hpp"
#include "daemon/startup/wiring/services/knowledge.hpp"
#include "daemon/startup/wiring/services/notes.hpp"
#include "daemon/startup/requests/handlers.hpp"
#include "daemon/startup/wiring/ssh.hpp"
#include "daemon/startup/wiring/services/voice.hpp"
#include "daemon/voice/requests.hpp"
#include "daemon/watch_api/watch_services.hpp"
#include "util/version.hpp"
#include "daemon/auth/auth_services.hpp"
#include "daemon/startup/config.hpp"

namespace wendro::daemon {

RequestHandlerDeps::RequestHandlerDeps()
    : streams(std::make_shared<session_streams::StreamRegistry>()),
      connected_clients(std::make_shared<server::ConnectedClients>()) {}
RequestHandlerDeps::~RequestHandlerDeps() = default;
// A copy shares the services, the stream registry and the client list with its source, so handlers
// that capture a copy still work on the same streams.
RequestHandlerDeps::RequestHandlerDeps(const RequestHandlerDeps&) = default;
// The source's shared pointers become null, streams and connected_clients included, while its
// blocking pointer and node_id keep their values.
RequestHandlerDeps::RequestHandlerDeps(RequestHandlerDeps&&) noexcept = default;
RequestHandlerDeps& RequestHandlerDeps::operator=(const RequestHandlerDeps&) = default;
RequestHandlerDeps& RequestHandlerDeps::operator=(RequestHandlerDeps&&) noexcept = default;

// The order matters where one service takes another: node_id comes before the agent documents,
// SSH, voice and knowledge, agents before projects, and projects before git and factory. The
// cluster forwarder is not set here and stays null until the caller supplies it. The call also
// writes to the server state, which receives the model catalog and the watch services' voice.
RequestHandlerDeps request_handler_deps(const std::shared_ptr<ServerState>& state) {
  RequestHandlerDeps deps;
  deps.db = state->db;
  // A plain pointer that owns nothing, so the pool must outlive every handler holding this record.
  // It is null without auth, and history requests then answer with an error.
  deps.blocking = state->auth ? state->auth->blocking : nullptr;
  deps.supervision = supervision_services(state);
  deps.process = process_services(state);
  deps.files = file_services(state);
  deps.file_access = file_access_services(state);
  deps.agent_shell = agent_shell_services(state);
  deps.change_history = change_history_services(state);
  deps.formation = cluster_formation_services(state);
  // Each level may be absent, and node_id then stays empty, which the services built from it below
  // read as a node outside a cluster.
  if (state->config && state->config->loaded && state->config->loaded->cluster)
    deps.node_id = state->config->loaded->cluster->node_id;
  deps.agents = state->agents;
  deps.agent_config = agent_config_services(state, deps.node_id);
  deps.session_teams = state->session_teams;
  // An unloaded configuration and a loaded one with no models section both give the catalog the
  // same empty section.
  deps.models = std::make_shared<model_catalog::ModelCatalog>(
      state->config && state->config->loaded ? state->config->loaded->models.value_or(config::ModelsSection{}) : config::ModelsSection{},
      model_catalog::probe_settings_from_environment(std::string(kVersion)));
  // The state keeps the same catalog object, not a second one, so the rest of the daemon and the
  // request handlers share it.
  state->models = deps.models;
  deps.scheduler = state->scheduler;
  deps.scheduled_sends = state->scheduled_sends;
  deps.node_update = state->node_update;
  deps.downloads = download_services(*state);
  deps.projects = project_services(state, deps.agents);
  deps.git = git_services(state, deps.projects);
  deps.notes = notes_services(state);
  deps.github = state->github;
  deps.gitlab = state->gitlab;
  deps.azure_devops = state->azure_devops;
  deps.watch = state->watch;
  deps.reports = state->reports;
  deps.plugins = state->plugins;
  deps.time_tracking = state->time_tracking;
  deps.usage = state->usage;
  deps.report_delivery = state->report_delivery;
  deps.factory = factory_request_services(state, deps.projects);
  deps.ssh = build_ssh_services(state, deps.node_id);
  deps.voice = voice_services(state, deps.node_id);
  if (state->watch && deps.voice) state->watch->voice = deps.voice->service;  // recordings
  deps.knowledge = knowledge_services(state, deps.node_id);
  // This lambda runs at once, so holding state by reference is enough; the port reader inside
  // outlives the call and therefore keeps its own pointer to the configuration.
  deps.discovery = [&state] {
    auto d = std::make_shared<discovery::DiscoveryServices>();
    d->env.blocking = state->blocking;
    // The port is read from a new snapshot at each call, and 0 means there is no configuration or
    // no snapshot.
    d->client_port = [config = state->shared_config]() -> std::uint16_t {
      auto snap = config ? config->snapshot() : nullptr;
      return snap ? snap->port : 0;
    };
    return std::shared_ptr<const discovery::DiscoveryServices>(std::move(d));
  }();
  return deps;
}

}  // namespace wendro::daemon
