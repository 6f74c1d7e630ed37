// The cluster start's records of this node: its replicated records read from its store (seeded
// into the state by daemon/startup/cluster/start/seed.cpp), and the previous run's sessions marked removed or
// announced again.

#include "cluster/replication/replicator.hpp"
#include "daemon/startup/cluster/start/parts.hpp"

#include <signal.h>

#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/replicated_agents.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "daemon/db/ssh/ssh_connections.hpp"
#include "daemon/db/ssh/ssh_credentials.hpp"
#include "daemon/db/ssh/ssh_record_forms.hpp"
#include "daemon/db/teams/teams.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/rec/rec.hpp"
#include "util/platform/process/kill.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;
namespace pm = peer_message;

// The stored SSH records in the form peers store (rows whose id is no UUID are not carried).
Result<std::vector<SshCredentialRecord>> wire_ssh_credentials(db::Database& db) {
  auto rows = db::load_ssh_credentials(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<SshCredentialRecord> out;
  for (const auto& row : *rows)
    if (auto record = db::wire_ssh_credential(row)) out.push_back(std::move(*record));
  return out;
}

Result<std::vector<SshConnectionRecord>> wire_ssh_connections(db::Database& db) {
  auto rows = db::load_ssh_connections(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<SshConnectionRecord> out;
  for (const auto& row : *rows)
    if (auto record = db::wire_ssh_connection(row)) out.push_back(std::move(*record));
  return out;
}

// The stored plugin records; a row that does not read as one is left out (the next save or peer
// copy replaces it), so one damaged row never keeps the others from the state.
Result<std::vector<PluginRecord>> wire_plugins(db::Database& db) {
  auto rows = db::load_plugins(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<PluginRecord> out;
  for (const auto& row : *rows)
    if (auto record = rec::read<PluginRecord>(row)) out.push_back(std::move(*record));
  return out;
}

Result<OwnRecords> load_own_records(db::Database& db) {
  OwnRecords out;
  auto agents = db::load_all_agents(db);
  if (!agents) return std::unexpected(std::move(agents.error()));
  for (const auto& row : *agents) {
    auto record = db::read_agent_record(db, row.id);
    if (!record) return std::unexpected(std::move(record.error()));
    if (*record) out.agents.push_back(std::move(**record));
  }
  auto removed = db::load_deleted_agents(db);
  if (!removed) return std::unexpected(std::move(removed.error()));
  out.removed_agents = std::move(*removed);
  auto removed_teams = db::load_team_removal_marks(db);
  if (!removed_teams) return std::unexpected(std::move(removed_teams.error()));
  out.removed_teams = std::move(*removed_teams);
  auto connections = wire_ssh_connections(db);
  if (!connections) return std::unexpected(std::move(connections.error()));
  out.ssh_connections = std::move(*connections);
  auto credentials = wire_ssh_credentials(db);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  out.ssh_credentials = std::move(*credentials);
  auto plugins = wire_plugins(db);
  if (!plugins) return std::unexpected(std::move(plugins.error()));
  out.plugins = std::move(*plugins);
  return out;
}

Result<std::map<Uuid, LocalTeam>> load_own_local_teams(db::Database& db) {
  auto rows = db::load_local_teams(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::map<Uuid, LocalTeam> out;
  for (const auto& row : *rows) {
    auto team = rec::read<LocalTeam>(row);
    if (!team) return std::unexpected(std::move(team.error()).context("invalid local team JSON"));
    const Uuid id = team->id;
    out.insert_or_assign(id, std::move(*team));
  }
  return out;
}

namespace {

const Log& session_cluster_log() {
  static const Log log("wendro_daemon::session::cluster");
  return log;
}

bool pid_is_alive(std::int64_t pid) {
  const auto p = platform::pid_from_number(pid);
  return p && (::kill(*p, 0) == 0 || errno == EPERM);
}

// A session leaves the cluster state with a removal mark (a tombstone at the next version, so
// that an older copy a peer still holds does not bring it back), gossiped to every peer.
asio::awaitable<void> remove_cluster_session(cluster::ClusterNode& node, const Uuid& session_id) {
  PeerMessage removal = PeerMessage::make(pm::SessionRemoved{session_id});
  co_await node.replicator().apply_local_mutation(std::move(removal));
}

}  // namespace

// The previous run's sessions that did not survive leave the cluster with a removal mark;
// an adopted one whose outside process still runs stays.
asio::awaitable<void> tombstone_dead_sessions(cluster::ClusterNode& node, const std::vector<db::SessionRow>& ghosts) {
  for (const auto& row : ghosts) {
    if (row.mode == SessionMode::Adopted && row.adopted_pid && pid_is_alive(*row.adopted_pid)) continue;
    auto id = Uuid::parse(row.id);
    if (!id) continue;
    co_await remove_cluster_session(node, *id);
    session_cluster_log().info("startup: tombstoned dead session from previous run", {kv("session_id", row.id)});
  }
}

void reannounce_held_sessions(SessionManager& sessions, const std::vector<std::string>& revived) {
  for (const auto& text : revived) {
    auto id = Uuid::parse(text);
    if (!id) continue;
    if (auto entry = sessions.find_session(*id)) sessions.announce_session_updated(*entry);
  }
}

}  // namespace wendro::daemon
