#include "daemon/cluster_bridge/replication/replicated.hpp"

#include <boost/asio/thread_pool.hpp>

#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/state_records.hpp"
#include "daemon/cluster_bridge/replication/agent_changes.hpp"
#include "daemon/cluster_bridge/replication/agents.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "daemon/cluster_bridge/sessions/mirror.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/peer_message/replication_projects.hpp"
#include "protocol/peer_message/replication_sessions.hpp"
#include "protocol/peer_message/replication_ssh.hpp"
#include "protocol/project/project.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/agents/teams.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;
using K = PeerMessageKind;

namespace {

// The state's copy of a project, read under its lock.
std::optional<Project> state_project(cluster::ClusterState& state, const Uuid& id) {
  std::optional<Project> project;
  state.read([&](const cluster::StateRecords& records) {
    const auto& projects = records.of(RecordClass::Projects);
    auto it = projects.find(id.to_string());
    if (it == projects.end()) return;
    if (const auto* up = it->second.upsert.get<pm::ProjectUpserted>()) project = up->project;
  });
  return project;
}

// The state's copy of a local team: the merge's winner, which may be newer than the change.
std::optional<LocalTeam> state_local_team(cluster::ClusterState& state, const Uuid& id) {
  std::optional<LocalTeam> team;
  state.read([&](const cluster::StateRecords& records) {
    const auto& teams = records.of(RecordClass::LocalTeams);
    auto it = teams.find(id.to_string());
    if (it == teams.end()) return;
    if (const auto* up = it->second.upsert.get<pm::LocalTeamUpserted>()) team = up->team;
  });
  return team;
}

// The state's copy of a plugin record: the merge's winner.
std::optional<PluginRecord> state_plugin(cluster::ClusterState& state, const std::string& id) {
  std::optional<PluginRecord> plugin;
  state.read([&](const cluster::StateRecords& records) {
    const auto& plugins = records.of(RecordClass::Plugins);
    auto it = plugins.find(id);
    if (it == plugins.end()) return;
    if (const auto* up = it->second.upsert.get<pm::PluginUpserted>()) plugin = up->record;
  });
  return plugin;
}

// Saved or removed (a removal is a record with `removed` set): either way the row is written,
// and the reconcile installs or removes the plugin here.
asio::awaitable<void> persist_plugin(ClusterBridge& services, const std::string& id) {
  if (!services.save_plugin || !services.blocking) co_return;
  auto plugin = state_plugin(services.node->state(), id);
  if (!plugin) co_return;
  auto saved = co_await run_blocking(*services.blocking, [&] { return services.save_plugin(*plugin); });
  if (!saved) {
    const std::string error = saved.error().to_string();
    bridge_log().warn("failed to persist replicated plugin", {kv("plugin_id", id), kv("error", error)});
  }
}

// The store keeps the newer of its row and the copy: an older copy arriving late is dropped.
asio::awaitable<void> persist_local_team(ClusterBridge& services, const Uuid& id) {
  const auto* agents = agents_with_store(services);
  if (!agents) co_return;
  auto team = state_local_team(services.node->state(), id);
  if (!team) co_return;
  auto saved = co_await run_blocking(*services.blocking, [&] { return db::save_local_team(*agents->db, rec::to_value(*team)); });
  if (!saved) {
    const std::string error = saved.error().to_string();
    bridge_log().warn("failed to persist replicated local team", {kv("id", id.to_string()), kv("error", error)});
  }
}

// The cluster state's copy of a team (the merge's winner) written as this node's row.
asio::awaitable<void> persist_team(ClusterBridge& services, const Uuid& id) {
  if (!services.save_team || !services.blocking) co_return;
  auto team = services.node->state().get_team(id);
  if (!team) co_return;
  auto saved = co_await run_blocking(*services.blocking, [&] { return services.save_team(*team); });
  if (!saved) {
    const std::string error = saved.error().to_string();
    bridge_log().warn("failed to persist replicated team to DB", {kv("team_id", id.to_string()), kv("error", error)});
  }
}

// The marks the cluster state holds for the change's keys, all written or none.
std::vector<ReadMark> state_read_marks(ClusterBridge& services, const pm::ReadMarksSet& set) {
  std::vector<std::string> keys;
  keys.reserve(set.marks.size());
  for (const auto& mark : set.marks) keys.push_back(mark.key);
  return services.node->state().read_marks_for(keys);
}

asio::awaitable<void> persist_read_marks(ClusterBridge& services, const pm::ReadMarksSet& set) {
  if (!services.save_read_marks || !services.blocking) co_return;
  auto marks = state_read_marks(services, set);
  if (marks.empty()) co_return;
  auto saved = co_await run_blocking(*services.blocking, [&] { return services.save_read_marks(marks); });
  if (!saved) {
    const std::string error = saved.error().to_string();
    bridge_log().warn("failed to persist replicated read marks", {kv("count", marks.size()), kv("error", error)});
  }
}

// A removed team leaves this node's rows (its messages and outbox too), its removal mark kept
// with them; clients are told whatever the delete gave.
asio::awaitable<void> apply_team_removed(ClusterBridge& services, const pm::TeamRemoved& removal) {
  const Uuid id = removal.team_id;
  if (services.delete_team && services.blocking) {
    const Timestamp removed_at = removal.removed_at.value_or(Timestamp::now());
    auto deleted = co_await run_blocking(*services.blocking, [&] { return services.delete_team(id, removed_at); });
    if (!deleted) {
      const std::string error = deleted.error().to_string();
      bridge_log().warn("failed to delete replicated team from DB", {kv("team_id", id.to_string()), kv("error", error)});
    }
  }
  if (services.publish_team) services.publish_team(ServerMessage::make(server_message::TeamDeleted{id}));
}

}  // namespace

asio::awaitable<void> persist_replicated_records(ClusterBridge& services, const PeerMessage& change) {
  co_await persist_replicated_ssh(services, change);
  co_await persist_replicated_agent_config(services, change);
  if (const auto* up = change.get<pm::PluginUpserted>()) {
    const std::string id = up->record.id;
    co_await persist_plugin(services, id);
  }
  switch (change.kind) {
    case K::TimeEntryUpserted:
    case K::TimeProjectUpserted:
    case K::TimeConnectorUpserted:
    case K::TimeSyncUpserted:
      if (services.save_time_record && services.blocking) {
        auto saved = co_await run_blocking(*services.blocking, [&] { return services.save_time_record(change); });
        if (!saved) bridge_log().warn("failed to persist a replicated time record", {kv("kind", change.tag()), kv("error", saved.error().to_string())});
      }
      break;
    default: break;
  }
  if (const auto* up = change.get<pm::LocalTeamUpserted>()) {
    const Uuid id = up->team.id;
    co_await persist_local_team(services, id);
  }
  if (const auto* up = change.get<pm::TeamUpserted>()) {
    const Uuid id = up->team.id;
    co_await persist_team(services, id);
  }
  if (const auto* set = change.get<pm::ReadMarksSet>()) co_await persist_read_marks(services, *set);
  if (const auto* up = change.get<pm::ProjectUpserted>(); up && services.save_project && services.blocking) {
    auto project = state_project(services.node->state(), up->project.id);
    if (!project) co_return;
    auto saved = co_await run_blocking(*services.blocking, [&] { return services.save_project(*project); });
    if (!saved) {
      const std::string error = saved.error().to_string();
      bridge_log().warn("failed to persist replicated project to DB",
                        {kv("project_id", project->id.to_string()), kv("error", error)});
    }
  }
}

asio::awaitable<void> handle_replicated_change(ClusterBridge& services, PeerMessage change) {
  co_await persist_replicated_records(services, change);
  if (co_await apply_replicated_agent_change(services, change)) co_return;
  switch (change.kind) {
    case K::SessionUpserted: {
      SessionSnapshot snapshot = std::move(change.get<pm::SessionUpserted>()->session);
      co_await apply_session_snapshot(services, std::move(snapshot));
      co_return;
    }
    case K::SessionRemoved: apply_session_removed(services, change.get<pm::SessionRemoved>()->session_id); co_return;
    case K::ProjectDeleted: {
      if (!services.delete_project || !services.blocking) co_return;
      const std::string id = change.get<pm::ProjectDeleted>()->project_id.to_string();
      auto deleted = co_await run_blocking(*services.blocking, [&] { return services.delete_project(id); });
      if (!deleted) {
        const std::string error = deleted.error().to_string();
        bridge_log().warn("failed to delete replicated project from DB", {kv("project_id", id), kv("error", error)});
      }
      co_return;
    }
    case K::ProjectUpserted:  // written above; clients read projects when they list them
    case K::LocalTeamUpserted:
    case K::PluginUpserted:
    case K::TimeEntryUpserted:  // written above, and told to this node's clients
    case K::TimeProjectUpserted:
    case K::TimeConnectorUpserted:
    case K::TimeSyncUpserted: co_return;
    case K::SshConnectionUpserted:
    case K::SshConnectionRemoved:
    case K::SshCredentialUpserted:
    case K::SshCredentialRemoved:
      // Written (or deleted) above: this node's clients are sent the lists anew.
      if (services.ssh_changed) services.ssh_changed();
      co_return;
    case K::TeamUpserted: {
      // Written above; clients see the merge's winner, and nothing of a team removed since.
      auto team = services.node->state().get_team(change.get<pm::TeamUpserted>()->team.id);
      if (team && services.publish_team) services.publish_team(ServerMessage::make(server_message::TeamUpdated{std::move(*team)}));
      co_return;
    }
    case K::TeamRemoved: {
      const pm::TeamRemoved removal = *change.get<pm::TeamRemoved>();
      co_await apply_team_removed(services, removal);
      co_return;
    }
    case K::ReadMarksSet: {
      // Written above; clients see the marks as the cluster state holds them.
      auto marks = state_read_marks(services, *change.get<pm::ReadMarksSet>());
      if (!marks.empty() && services.publish_agent_event)
        services.publish_agent_event(ServerMessage::make(server_message::ReadMarksChanged{std::move(marks)}));
      co_return;
    }
    case K::FactoryProjectUpserted:
    case K::FactoryBoardUpserted:
    case K::FactoryCardUpserted:
    case K::FactoryCardEntryAdded:
    case K::FactoryDefaultsUpserted: {
      if (!services.save_factory_record || !services.blocking) co_return;
      auto saved = co_await run_blocking(*services.blocking, [&] { return services.save_factory_record(change); });
      if (!saved)
        bridge_log().warn("failed to persist a replicated factory record to DB",
                          {kv("kind", change.tag()), kv("error", saved.error().to_string())});
      co_return;
    }
    case K::CompanyMessageAdded:
    case K::CompanyMemoryUpserted:
      // Nothing to do here yet: no node sends the company records, so the cluster state's copy is
      // all there is.
      co_return;
    default:
      // The node raises only state changes as replicated (the agent kinds were taken above).
      bridge_log().error("a change that is not replicated reached the replicated handler - routing bug",
                         {kv("kind", change.tag())});
      co_return;
  }
}

}  // namespace wendro::daemon::cluster_bridge
