// The request handlers of git, the notes vault, the forges, the scheduler, cluster formation,
// the watch tokens, the reports, SSH, voice, knowledge and discovery: the end of build_request_handlers' table.

#include "daemon/startup/requests/handlers.hpp"

#include <memory>

#include "daemon/cluster_formation/formation_handlers.hpp"
#include "daemon/discovery/discover_nodes.hpp"
#include "daemon/factory/handlers/requests.hpp"
#include "daemon/forge/azure_devops/handlers.hpp"
#include "daemon/forge/github/handlers.hpp"
#include "daemon/forge/gitlab/handlers.hpp"
#include "daemon/git/handlers.hpp"
#include "daemon/knowledge/requests/dispatch.hpp"
#include "daemon/notes/handlers/requests.hpp"
#include "daemon/plugins/handlers/requests.hpp"
#include "daemon/reports/handlers/delivery_requests.hpp"
#include "daemon/reports/requests.hpp"
#include "daemon/scheduler/scheduled_send/requests.hpp"
#include "daemon/scheduler/requests/requests.hpp"
#include "daemon/time_tracking/handlers/requests.hpp"
#include "daemon/time_tracking/service.hpp"
#include "daemon/ssh/ssh_handlers.hpp"
#include "daemon/startup/wiring/services/usage.hpp"
#include "daemon/usage/handlers/usage_requests.hpp"
#include "daemon/voice/requests.hpp"
#include "daemon/watch_api/token_requests.hpp"

namespace wendro::daemon {

// A missing service is met in one of three ways. Some features are skipped, so their kinds never
// enter the table; some get an empty record, so their handlers still have an object to read; the
// rest are passed the null pointer and deal with it themselves. Keep a feature's way when changing
// its line, since it decides whether clients find the kind unserved or get an answer from its
// handler.
void add_integration_handlers(server::HandlerTable& table, const RequestHandlerDeps& deps) {
  git::add_git_handlers(table, deps.git ? deps.git : std::make_shared<const git::GitServices>());
  if (deps.notes) notes::add_notes_handlers(table, deps.notes, deps.cluster, deps.node_id);
  if (deps.github) forge::add_github_handlers(table, deps.github);
  if (deps.gitlab) forge::add_gitlab_handlers(table, deps.gitlab);
  if (deps.azure_devops) forge::add_azure_devops_handlers(table, deps.azure_devops);
  scheduler::add_task_handlers(table, deps.scheduler);
  scheduler::add_scheduled_send_handlers(table, deps.scheduled_sends);
  if (deps.formation) cluster_formation::add_formation_handlers(table, deps.formation);
  watch_api::add_watch_token_handlers(table, deps.watch ? deps.watch : std::make_shared<const watch_api::WatchServices>());
  factory::add_factory_handlers(table, deps.factory);
  reports::add_report_handlers(table, deps.reports);
  // The record is made here to join the shared registry with the forwarder. It takes deps.cluster
  // as it is now, so the forwarder must be in deps before the table is built.
  plugins::add_plugin_handlers(table, std::make_shared<const plugins::PluginServices>(
                                          plugins::PluginServices{.registry = deps.plugins, .cluster = deps.cluster}));
  reports::add_report_delivery_handlers(table, deps.report_delivery);
  ssh::add_ssh_handlers(table, deps.ssh ? deps.ssh : std::make_shared<const ssh::SshServices>());
  if (deps.voice) voice::add_voice_handlers(table, deps.voice);
  if (deps.time_tracking) {
    // The connector requests reach other nodes through the requests' own forwarder.
    auto time = std::make_shared<time_tracking::TimeServices>(*deps.time_tracking);
    // Set on a copy, because the record in deps is const and shared with the server state; the
    // original keeps its own cluster value.
    time->cluster = deps.cluster;
    time_tracking::add_time_handlers(table, std::move(time));
  }
  // Client requests get the forwarder here, whereas the handlers for requests forwarded by a peer
  // are built with a null one.
  usage::add_usage_handlers(table, usage_with_cluster(deps.usage, deps.cluster));
  if (deps.knowledge) knowledge::add_knowledge_handlers(table, deps.knowledge);
  // A record built by default has no discovery services, so an empty one takes their place and the
  // kinds are still registered.
  discovery::add_discovery_handlers(table,
                                    deps.discovery ? deps.discovery : std::make_shared<const discovery::DiscoveryServices>());
}

}  // namespace wendro::daemon
