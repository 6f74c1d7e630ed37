#pragma once
// The daemon's shared server state: one reference-counted record that the HTTP application,
// the request handlers and the background tasks hold. Built once per start, after every
// service it gathers exists; a weak handle goes into the server state slot.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/agent_config_files/local_daemon_access.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/audit_log.hpp"

// The services are held by declaration: each file that uses one includes its header, so that a
// file naming the state does not compile every service's inline code.
namespace boost::asio {
class thread_pool;
}
namespace wendro::cluster {
class ClusterNode;
}
namespace wendro::config {
class FeatureService;
class LivePlaintextNetworks;
class SharedConfig;
struct SharedClusterPreferences;
}  // namespace wendro::config
namespace wendro::forge {
class AzureDevopsService;
class GithubService;
class GitlabService;
}  // namespace wendro::forge
namespace wendro::factory {
class FactoryEngine;
}
namespace wendro::factory_share {
struct ShareServices;
}
namespace wendro::db {
struct ProjectRow;
struct TeamRow;
}  // namespace wendro::db
namespace wendro::daemon::agent {
struct AgentServices;
}
namespace wendro::daemon::session_team {
struct SessionTeamServices;
}
namespace wendro::daemon::scheduler {
class Scheduler;
struct ScheduledSendServices;
}  // namespace wendro::daemon::scheduler
namespace wendro::daemon::server {
class ForwardedSlot;
}
namespace wendro::daemon::model_catalog {
class ModelCatalog;
}
namespace wendro::daemon::node_admin {
struct HostMetrics;
using HostStallCounter = std::atomic<std::uint64_t>;
class HostStallWatch;
}  // namespace wendro::daemon::node_admin
namespace wendro::daemon::node_update {
struct NodeUpdateServices;
}

namespace wendro::daemon {

namespace watch_api {
struct WatchServices;
}
namespace plugins {
class PluginRegistry;
class PeerPluginRecords;
}
namespace time_tracking {
struct TimeServices;
}
namespace reports {
class ReportStore;
class ReportDelivery;
}
namespace usage {
struct UsageServices;
}

class AuthRateLimiter;
class InternalAgentRequests;
class PreAuthLimiter;
class SessionManager;
class ShutdownTrigger;
struct AuthServices;
struct LocalAddressList;
struct NodeTlsIdentity;
struct ProgramFacts;
struct ServerBroadcasts;
struct StartupConfig;
using SharedClusterPreferences = config::SharedClusterPreferences;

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
  // The daemon's own agent requests (scheduled sends), routed as a client's would be: to the
  // node that serves the agent. Filled with the cluster's routing; empty: served here.
  std::shared_ptr<InternalAgentRequests> internal_agent_requests;
  std::shared_ptr<ServerBroadcasts> broadcasts;
  std::shared_ptr<LocalAddressList> local_addresses;
  std::shared_ptr<const ProgramFacts> programs;
  std::shared_ptr<SharedClusterPreferences> cluster_preferences;
  std::shared_ptr<const node_admin::HostMetrics> host_metrics;  // set as serving is prepared
  std::shared_ptr<node_admin::HostStallCounter> host_stall;      // likewise
  std::shared_ptr<node_admin::HostStallWatch> host_stall_watch;  // likewise: its readers
  std::shared_ptr<std::map<std::string, db::ProjectRow>> projects;
  std::shared_ptr<std::shared_mutex> projects_lock = std::make_shared<std::shared_mutex>();  // over `projects`
  std::shared_ptr<std::map<std::string, db::TeamRow>> local_teams;
  std::optional<std::string> default_session_user;  // sessions and task runs use it when nothing names one
  // How an agent account's coding tools reach this daemon: the client listener and a credential
  // issued for that account alone; set once the listener is bound.
  std::function<std::optional<agent_config_files::LocalDaemonAccess>(const std::string& account)> tool_access;
  // Keeps those accounts' tool credentials accepted, and no other account's; set with `tool_access`.
  std::function<void(const std::set<std::string>& accounts)> keep_tool_access;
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
  // The model lists clients ask for, made with the request handlers; none before.
  std::shared_ptr<model_catalog::ModelCatalog> models;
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
  // The plugins of this node; none until serving is prepared.
  std::shared_ptr<plugins::PluginRegistry> plugins;
  // In cluster mode, where peers' plugin records are stored (the registry joins it once it starts).
  std::shared_ptr<plugins::PeerPluginRecords> peer_plugins;
  // Time entries, projects and connectors; none until serving is prepared.
  std::shared_ptr<time_tracking::TimeServices> time_tracking;
  // Reports put into durable agents (the durable queue and its loop); none without reports.
  std::shared_ptr<reports::ReportDelivery> report_delivery;
  // The factory engine; none until the start built it.
  std::shared_ptr<factory::FactoryEngine> factory;
  // Factory sharing with partners' nodes; none without the factory.
  std::shared_ptr<const factory_share::ShareServices> factory_shares;
  // Usage tracking; none without a database or until serving is prepared.
  std::shared_ptr<const usage::UsageServices> usage;
};

}  // namespace wendro::daemon
