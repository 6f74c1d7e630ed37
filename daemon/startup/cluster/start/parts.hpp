#pragma once
// The steps of the cluster start (daemon/startup/cluster/start.cpp) kept in files of their own: the node's
// creation (daemon/startup/cluster/start/create.cpp), its metadata and the peer port's address
// (daemon/startup/cluster/start/node.cpp), this node's replicated records read from its store
// (daemon/startup/cluster/start/records.cpp, daemon/startup/cluster/start/state.cpp) and seeded into the state
// (daemon/startup/cluster/start/seed.cpp), the team requests joined to the cluster
// (daemon/startup/cluster/start/teams.cpp), the previous run's sessions marked or announced
// (daemon/startup/cluster/start/records.cpp), the bridge with what it applies to this node
// (daemon/startup/cluster/start/bridge.cpp) and the channels every peer hears (daemon/startup/cluster/start/fanout.cpp).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/cluster_bridge/broadcast_fanout.hpp"
#include "daemon/config/derived.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/projects/projects.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/session_team/services.hpp"
#include "daemon/startup/phases/steps.hpp"
#include "protocol/agent/record.hpp"
#include "protocol/cluster/local_team.hpp"
#include "protocol/node/node_metadata.hpp"
#include "protocol/plugin/plugin_record.hpp"
#include "protocol/ssh/ssh_connection.hpp"
#include "protocol/ssh/ssh_credential.hpp"
#include "protocol/team/team.hpp"
#include "util/net/socket_fwd.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon {

// The node of a cluster start as created (daemon/startup/cluster/start/create.cpp), before its peer port and
// its tasks: the configuration it was made from and its settings beside it.
struct CreatedClusterNode {
  config::ConfigSnapshot config;
  config::ClusterSettings settings;
  std::shared_ptr<cluster::ClusterNode> node;
};

// Reads the settings and this node's metadata and creates the node with the members the start
// admitted (open_store_and_admit_members). Fails on a malformed roster identity.
boost::asio::awaitable<Result<CreatedClusterNode>> create_cluster_node(RunContext& ctx, Startup& s);

// This node's metadata as its peers see it (the staged builds are filled in by the caller).
NodeMetadata node_metadata(const config::DaemonConfig& config, const config::ClusterSettings& settings,
                           const std::string& advertise, const std::vector<std::string>& addresses,
                           const std::string& build_date, const std::string& identity_hex);
std::uint64_t count_client_artifacts();
std::vector<std::string> staged_daemon_platforms();

// The peer port's address; warns when a loopback `bind` leaves remote peers out.
Result<net::TcpEndpoint> peer_address(const config::DaemonConfig& config, std::uint16_t peer_port);

// The scheduler's channels, each as the peer message every peer hears.
std::vector<cluster_bridge::FanoutSource> broadcast_sources(const ServerState& state);

// The stored SSH records in the form peers store (rows whose id is no UUID are not carried).
Result<std::vector<SshCredentialRecord>> wire_ssh_credentials(db::Database& db);
Result<std::vector<SshConnectionRecord>> wire_ssh_connections(db::Database& db);

// The replicated records this node already holds, read from its store: its durable agents with
// their transcripts, the agents and teams it deleted, and its SSH records.
struct OwnRecords {
  std::vector<AgentRecord> agents;
  std::map<std::string, Timestamp> removed_agents;
  std::vector<SshConnectionRecord> ssh_connections;
  std::vector<SshCredentialRecord> ssh_credentials;
  std::map<Uuid, LocalTeam> local_teams;  // read apart: a failed read empties only this map
  // Every stored plugin record, this node's and those taken from peers, removals included: a
  // peer that was away at a save learns of it from this node's state even after a restart.
  std::vector<PluginRecord> plugins;
  // The session teams restored at start (daemon/startup/cluster/start/state.cpp takes them from the team services).
  std::map<Uuid, Team> teams;
  // The removal marks of the teams deleted while this node was in a cluster: a peer that was
  // away then learns of the deletion even after this node restarts.
  std::map<std::string, Timestamp> removed_teams;
};

Result<OwnRecords> load_own_records(db::Database& db);
// The local teams by id (a later row of the same id wins); one unreadable row fails the read.
Result<std::map<Uuid, LocalTeam>> load_own_local_teams(db::Database& db);

// Reads this node's records on the blocking pool and seeds the node's state with them and the
// projects; when the reads fail (logged), with the projects alone.
boost::asio::awaitable<void> seed_cluster_state(RunContext& ctx, Startup& s, cluster::ClusterNode& node);

// Seeds the state with this node's records. Sessions are never seeded: the live ones reach the
// state through the session manager.
void seed_own_records(cluster::ClusterState& state, const std::map<std::string, db::ProjectRow>& projects,
                      const OwnRecords& own);

// The previous run's sessions that did not survive leave the cluster with a removal mark;
// an adopted one whose outside process still runs stays.
boost::asio::awaitable<void> tombstone_dead_sessions(cluster::ClusterNode& node, const std::vector<db::SessionRow>& ghosts);

void reannounce_held_sessions(SessionManager& sessions, const std::vector<std::string>& revived);

// The team requests' view of the cluster: the node's replicated teams, the peers the forwarder
// reaches and the owners of member sessions.
std::shared_ptr<const session_team::ClusterTeams> cluster_teams(const std::shared_ptr<cluster::ClusterNode>& node,
                                                                std::shared_ptr<server::PeerForwarder> peers);
// From here on the team requests keep their teams in the node's replicated state.
void join_teams_to_cluster(ServerState& state, const std::shared_ptr<cluster::ClusterNode>& node);

// The bridge of the started node: what it applies to the sessions, the store, the configuration
// and the node's services. Sets the state's forwarded-request slot and, with self-updates, the
// update state's peers.
std::shared_ptr<cluster_bridge::ClusterBridge> cluster_bridge_for(RunContext& ctx, Startup& s,
                                                                  const std::shared_ptr<cluster::ClusterNode>& node);

}  // namespace wendro::daemon
