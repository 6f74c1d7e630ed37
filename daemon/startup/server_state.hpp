#pragma once
// The daemon's shared server state: one reference-counted record that the HTTP application,
// the request handlers and the background tasks hold. Built once per start, after every
// service it gathers exists; a weak handle goes into the server state slot.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/agent/agent_services.hpp"
#include "daemon/session_team/session_team_services.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/scheduler/scheduled_send_services.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/forge/github_service.hpp"
#include "daemon/node_admin/host_metrics.hpp"
#include "daemon/node_admin/host_stall.hpp"
#include "daemon/forge/gitlab_service.hpp"
#include "daemon/forge/azure_devops_service.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/server/drain.hpp"
#include "daemon/server/dispatch/forwarded_service.hpp"
#include "daemon/core/node_identity.hpp"
#include "daemon/node_update/self_update.hpp"
#include "daemon/auth/auth_services.hpp"
#include "daemon/auth/rate_limits.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/startup/startup_config.hpp"
#include "daemon/startup/startup_restore.hpp"

namespace wendro::cluster {
class ClusterNode;
}

namespace wendro::daemon {

namespace watch_api {
struct WatchServices;
}
namespace reports {
class ReportStore;
}

struct ServerState {
  boost::asio::any_io_executor input;  // the input runtime's handle
  // The run function's own loop, which outlives serving: what sessions keep (their holder
  // links) is made there, never on a connection's serving thread that stops before them.
  boost::asio::any_io_executor session_loop;
  boost::asio::thread_pool* blocking = nullptr;  // the run function's blocking pool
  std::string token;
  std::shared_ptr<std::atomic<bool>> draining;
  std::shared_ptr<PreAuthLimiter> pre_auth;
  std::shared_ptr<AuthRateLimiter> auth_limiter;
  std::shared_ptr<const StartupConfig> config;
  std::shared_ptr<const NodeTlsIdentity> identity;
  db::DatabaseHandle db;
  std::shared_ptr<SessionManager> sessions;
  std::shared_ptr<cluster::ClusterNode> cluster_node;  // in cluster mode, set by its start
  std::shared_ptr<server::ForwardedSlot> forwarded_requests;  // in cluster mode: what peers' forwards are served with
  std::shared_ptr<ServerBroadcasts> broadcasts;
  std::shared_ptr<LocalAddressList> local_addresses;
  std::shared_ptr<const ProgramFacts> programs;
  std::shared_ptr<SharedClusterPreferences> cluster_preferences;
  std::shared_ptr<const node_admin::HostMetrics> host_metrics;  // set as serving is prepared
  std::shared_ptr<node_admin::HostStallCounter> host_stall;      // likewise
  std::shared_ptr<std::map<std::string, db::ProjectRow>> projects;
  std::shared_ptr<std::shared_mutex> projects_lock = std::make_shared<std::shared_mutex>();  // over `projects`
  std::shared_ptr<std::map<std::string, db::TeamRow>> local_teams;
  std::optional<std::string> default_session_user;  // sessions and task runs use it when nothing names one
  std::shared_ptr<std::atomic<bool>> restart_requested;
  std::shared_ptr<ShutdownTrigger> shutdown_trigger;
  std::chrono::steady_clock::time_point built_at;
  // The node's own updates: their flag, staged slot and acknowledgements.
  std::shared_ptr<node_update::NodeUpdateServices> node_update;
  audit::AuditLog audit_log;
  std::shared_ptr<config::SharedConfig> shared_config;
  std::shared_ptr<config::FeatureService> features;
  std::shared_ptr<config::LivePlaintextNetworks> plaintext_networks;
  // What the handshake and the HTTP token check read.
  std::shared_ptr<const AuthServices> auth;
  // The durable agent engine; none until the start built it.
  std::shared_ptr<const agent::AgentServices> agents;
  // Teams of sessions; none until the start built them.
  std::shared_ptr<const session_team::SessionTeamServices> session_teams;
  // The GitHub accounts of this node; none when they are not served.
  std::shared_ptr<forge::GithubService> github;
  std::shared_ptr<forge::GitlabService> gitlab;
  std::shared_ptr<forge::AzureDevopsService> azure_devops;
  // The task scheduler; none until the start built it.
  std::shared_ptr<scheduler::Scheduler> scheduler;
  // Scheduled sends to agents and terminals; none until the start built them.
  std::shared_ptr<const scheduler::ScheduledSendServices> scheduled_sends;
  // The watch API of companion devices and the node's watch tokens; none until serving is prepared.
  std::shared_ptr<watch_api::WatchServices> watch;
  // The reports of this node; none without a database or until serving is prepared.
  std::shared_ptr<reports::ReportStore> reports;
};

struct ServerStateInputs {
  boost::asio::any_io_executor input;
  boost::asio::any_io_executor session_loop;
  std::shared_ptr<const StartupConfig> config;
  std::shared_ptr<const NodeTlsIdentity> identity;
  db::DatabaseHandle db;
  std::shared_ptr<SessionManager> sessions;
  const DaemonServices* services = nullptr;
  std::map<std::string, db::ProjectRow> projects;
  RestoredTeams teams;
  std::optional<std::string> default_session_user;
  std::shared_ptr<std::atomic<bool>> draining;
  std::shared_ptr<std::atomic<bool>> restart_requested;
  std::shared_ptr<ShutdownTrigger> shutdown_trigger;
  std::shared_ptr<config::FeatureService> features;
  std::shared_ptr<SessionCredentials> credentials;
  boost::asio::thread_pool* blocking = nullptr;
};

// Creates the limiters (10 failures in 60 s lock out for 300 s; 64 open unauthenticated
// connections, 8 per source, 32 from loopback), gathers the state and publishes it in the slot.
std::shared_ptr<ServerState> build_server_state(ServerStateInputs in);

}  // namespace wendro::daemon
