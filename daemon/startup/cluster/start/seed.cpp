// The cluster state seeded with this node's own records before the node starts.

#include "cluster/state/cluster_state.hpp"
#include "daemon/startup/cluster/start/parts.hpp"

#include "daemon/project/handlers.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/replication.hpp"

namespace wendro::daemon {

namespace pm = peer_message;

// Seeds the state with this node's records. Sessions are never seeded: the live ones reach the
// state through the session manager.
void seed_own_records(cluster::ClusterState& state, const std::map<std::string, db::ProjectRow>& projects,
                      const OwnRecords& own) {
  // Projects come from the live map, not from the store, and both callers hold `projects_lock`
  // shared across this call. Nothing in here may suspend or wait on a writer of that map.
  for (const auto& [id, row] : projects) state.apply_mutation(PeerMessage::make(pm::ProjectUpserted{project::to_project(row)}));
  for (const auto& record : own.ssh_connections) state.apply_mutation(PeerMessage::make(pm::SshConnectionUpserted{record}));
  for (const auto& record : own.ssh_credentials) state.apply_mutation(PeerMessage::make(pm::SshCredentialUpserted{record}));
  // Removal marks keep their stored time, so the state gets the moment of the removal, not of this
  // start. Ids are stored as text; a mark whose id does not parse is skipped, and the rest still
  // go in.
  for (const auto& [id, removed_at] : own.removed_agents)
    if (auto agent_id = Uuid::parse(id))
      state.apply_mutation(PeerMessage::make(pm::AgentRemoved{.agent_id = *agent_id, .removed_at = removed_at}));
  for (const auto& agent : own.agents) state.apply_mutation(PeerMessage::make(pm::AgentUpserted{agent}));
  for (const auto& [id, removed_at] : own.removed_teams)
    if (auto team_id = Uuid::parse(id)) state.apply_mutation(PeerMessage::make(pm::TeamRemoved{*team_id, removed_at}));
  // `load_own_records` leaves `teams` empty; they come from the team services when the caller
  // fills them in. With none filled in, this loop does nothing.
  for (const auto& [id, team] : own.teams) state.apply_mutation(PeerMessage::make(pm::TeamUpserted{team}));
  for (const auto& [id, team] : own.local_teams) state.apply_mutation(PeerMessage::make(pm::LocalTeamUpserted{team}));
  for (const auto& record : own.plugins) state.apply_mutation(PeerMessage::make(pm::PluginUpserted{record}));
  // By now all mutations have been applied. This return only skips the log line, so a node with no
  // records starts without a message about seeding.
  if (projects.empty() && own.agents.empty() && own.removed_agents.empty() && own.ssh_connections.empty() &&
      own.ssh_credentials.empty() && own.local_teams.empty() && own.plugins.empty() && own.teams.empty() &&
      own.removed_teams.empty())
    return;
  // `agent_docs` and `agent_assets` are logged as a constant 0, as no docs or assets are seeded
  // here.
  start_log().info("seeded cluster state from local database",
                   {kv("projects", projects.size()), kv("teams", own.teams.size()), kv("ssh_connections", own.ssh_connections.size()),
                    kv("ssh_credentials", own.ssh_credentials.size()), kv("agents", own.agents.size()),
                    kv("removed_agents", own.removed_agents.size()), kv("agent_docs", 0), kv("agent_assets", 0),
                    kv("local_teams", own.local_teams.size()),
                    kv("plugins", own.plugins.size())});
}

}  // namespace wendro::daemon
