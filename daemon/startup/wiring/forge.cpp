/*
 * Builds the GitHub, GitLab and Azure DevOps services from the shared state, and connects them to
 * the event loop and to the cluster. GitHub has to be built and stored in the state first: the
 * other two take their endpoints and broadcast function from it and are not created without it. A
 * missing service is a null pointer, which the polling and routing steps skip.
 */
#include "daemon/startup/wiring/forge.hpp"

#include "daemon/config/file/save.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/forge/core/endpoints.hpp"
#include "daemon/forge/azure_devops/handlers.hpp"
#include "daemon/forge/github/handlers.hpp"
#include "daemon/forge/gitlab/handlers.hpp"
#include "daemon/forge/azure_devops/service_state.hpp"
#include "daemon/forge/github/service_state.hpp"
#include "daemon/forge/gitlab/service_state.hpp"
#include "util/platform/programs/helper_program.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/services.hpp"

namespace wendro::daemon {

std::shared_ptr<forge::GithubService> make_github_service(const std::shared_ptr<ServerState>& state,
                                                          const std::filesystem::path& config_path,
                                                          const std::filesystem::path& data_dir) {
  auto endpoints = forge::process_forge_endpoints();
  // Unusable endpoints do not stop the daemon. The null result leaves state->github empty, which
  // turns the other two services off as well.
  if (!endpoints) {
    Log("wendro_daemon::forge::core").error("GitHub accounts are not served", {kv("error", endpoints.error().to_string())});
    return nullptr;
  }
  forge::GithubServiceDeps deps;
  deps.config = state->shared_config;
  // The path is captured by value because the closure outlives the reference parameter.
  deps.save_config = [config_path](const config::DaemonConfig& config) { return config::save_config(config_path, config); };
  deps.endpoints = std::move(*endpoints);
  deps.search_path = forge::forge_program_search_path();
  deps.blocking = state->blocking;
  deps.audit = state->audit_log;
  deps.data_dir = data_dir;
  deps.db = state->db;
  // Held weakly so that the service does not keep the broadcasts alive; a message sent after they
  // are gone is dropped.
  std::weak_ptr<ServerBroadcasts> broadcasts = state->broadcasts;
  deps.broadcast = [broadcasts](const ServerMessage& message) {
    if (auto b = broadcasts.lock()) b->forge_events.send(to_value(message));
  };
  // Evaluated on each call, so a reloaded configuration takes effect without rebuilding the
  // service. A configured user that is not empty wins; otherwise the derived one is used. That one
  // is copied here, so the state must already hold it when the service is built.
  deps.default_session_user = [config = state->shared_config, derived = state->default_session_user] {
    auto snapshot = config ? config->snapshot() : nullptr;
    if (snapshot && snapshot->default_session_user && !snapshot->default_session_user->empty())
      return snapshot->default_session_user;
    return derived;
  };
  return forge::new_github_service_state(std::move(deps));
}

std::shared_ptr<forge::GitlabService> make_gitlab_service(const std::shared_ptr<ServerState>& state,
                                                          const std::filesystem::path& config_path) {
  // The endpoints were read (and an override logged) for the GitHub service; without them
  // no forge is served.
  if (!state->github) return nullptr;
  forge::GitlabServiceDeps deps;
  deps.config = state->shared_config;
  deps.save_config = [config_path](const config::DaemonConfig& config) { return config::save_config(config_path, config); };
  deps.endpoints = state->github->deps().endpoints;
  deps.blocking = state->blocking;
  deps.audit = state->audit_log;
  deps.broadcast = state->github->deps().broadcast;
  return std::make_shared<forge::GitlabService>(std::move(deps));
}

std::shared_ptr<forge::AzureDevopsService> make_azure_devops_service(const std::shared_ptr<ServerState>& state,
                                                                     const std::filesystem::path& config_path) {
  if (!state->github) return nullptr;
  // A reference into the GitHub service, used only during this call; the new service gets its own
  // copies of the values.
  const auto& github = state->github->deps();
  forge::AzureDevopsServiceDeps deps;
  deps.config = state->shared_config;
  deps.save_config = [config_path](const config::DaemonConfig& config) { return config::save_config(config_path, config); };
  deps.endpoints = github.endpoints;
  deps.blocking = state->blocking;
  deps.audit = state->audit_log;
  deps.broadcast = github.broadcast;
  deps.default_session_user = github.default_session_user;
  deps.data_dir = github.data_dir;
  deps.db = github.db;
  // With a search path, az is looked for only along it, and if it is not found deps.az keeps its
  // initial value. The general look-up is used only when the path is empty.
  if (github.search_path.empty()) {
    deps.az = forge::find_az_cli();
  } else if (auto found = platform::find_trusted_program("az", github.search_path)) {
    deps.az.program = *found;
  }
  return std::make_shared<forge::AzureDevopsService>(std::move(deps));
}

void spawn_forge_pollers(const boost::asio::any_io_executor& loop, const ServerState& state) {
  if (state.github) state.github->spawn_github_poller(loop);
  if (state.gitlab) state.gitlab->spawn_gitlab_poller(loop);
  if (state.azure_devops) state.azure_devops->spawn_azure_devops_poller(loop);
}

// Each service is given the forwarder before its handlers enter the map. A service that is absent
// adds no entries, so nothing is replaced for its requests.
void route_forge_requests_through_cluster(const ServerState& state, const std::shared_ptr<server::PeerForwarder>& forwarder,
                                          std::map<ClientMessageKind, server::RequestHandler>& replacing) {
  if (auto github = state.github) {
    // GitHub requests go to the node that serves their account now.
    github->nodes().join(forwarder);
    forge::route_github_requests(replacing, github);
  }
  if (auto gitlab = state.gitlab) {
    gitlab->nodes().join(forwarder);
    forge::route_gitlab_requests(replacing, gitlab);
  }
  if (auto azure_devops = state.azure_devops) {
    azure_devops->nodes().join(forwarder);
    forge::route_azure_devops_requests(replacing, azure_devops);
  }
}

}  // namespace wendro::daemon
