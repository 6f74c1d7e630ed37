/*
 * Decides which records a peer without control over this node may change here. change_is_foreign
 * judges one change and filter_peer_snapshot edits a whole snapshot; both look up the held record
 * through the stored_ helpers and weigh the incoming owner and the held one against this node's
 * id. The size check is separate and looks at entry counts alone. merge_peer_snapshot runs it
 * first, then calls the filter while holding the state's lock, so nothing the filter calls may
 * take that mutex again.
 */
#include "cluster/state/snapshot_filter.hpp"

#include <algorithm>
#include <array>

#include "cluster/state/cluster_state.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/replication.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {

namespace pm = peer_message;
using K = PeerMessageKind;

namespace {

const log::Log kLog("wendro_cluster::state");

// "Another node": present and not this one.
bool other(const std::optional<Uuid>& node, const Uuid& self) { return node && *node != self; }

// Null when the key is not held. The result points into the collection, so it lasts only until
// that record is replaced or erased; the same goes for the other stored_ helpers.
const Project* stored_project(const StateRecords& r, const std::string& key) {
  const auto& col = r.of(RecordClass::Projects);
  const auto it = col.find(key);
  return it == col.end() ? nullptr : &it->second.upsert.get<pm::ProjectUpserted>()->project;
}

const AgentWorkspaceRecord* stored_workspace(const StateRecords& r, const std::string& key) {
  const auto& col = r.of(RecordClass::AgentWorkspaces);
  const auto it = col.find(key);
  return it == col.end() ? nullptr : &it->second.upsert.get<pm::AgentWorkspaceUpserted>()->record;
}

const PluginRecord* stored_plugin(const StateRecords& r, const std::string& key) {
  const auto& col = r.of(RecordClass::Plugins);
  const auto it = col.find(key);
  return it == col.end() ? nullptr : &it->second.upsert.get<pm::PluginUpserted>()->record;
}

const SessionSnapshot* stored_session(const StateRecords& r, const std::string& key) {
  const auto it = r.sessions.find(key);
  return it == r.sessions.end() ? nullptr : &it->second;
}

const AgentRecord* stored_agent(const StateRecords& r, const std::string& key) {
  const auto it = r.agents.find(key);
  return it == r.agents.end() ? nullptr : &it->second;
}

// A change naming a held agent: foreign only when that agent's home is another node.
bool agent_change_foreign(const StateRecords& r, const Uuid& agent, const Uuid& self) {
  const AgentRecord* held = stored_agent(r, agent.to_string());
  // An agent that is not held counts as foreign too: the change has no record of this node to
  // touch.
  return !held || other(agent_home_node(*held), self);
}

// A held session must belong to another node, and the incoming copy may leave the owner out but
// not name this one. On node A, held B with incoming none is kept and held B with incoming A is
// refused. Without a held copy the incoming one must name another node, so an ownerless newcomer
// is refused.
bool session_kept(const SessionSnapshot& incoming, const SessionSnapshot* held, const Uuid& self) {
  if (held) return other(held->node_id, self) && (!incoming.node_id || *incoming.node_id != self);
  return other(incoming.node_id, self);
}

// Both copies must name another node, so a peer can neither hand this node a project nor move one
// away: on node A, held A with incoming B is refused. An incoming project without a node_id is
// refused as well.
bool project_kept(const Project& incoming, const Project* held, const Uuid& self) {
  return other(incoming.node_id, self) && (!held || other(held->node_id, self));
}

bool agent_kept(const AgentRecord& incoming, const AgentRecord* held, const Uuid& self) {
  return other(agent_home_node(incoming), self) && (!held || other(agent_home_node(*held), self));
}

// Testing the held copy too keeps a peer from switching off a plugin that runs here: an incoming
// record marked removed, or with a node list that leaves this node out, passes the first test but
// fails the second.
bool plugin_kept(const PluginRecord& incoming, const PluginRecord* held, const Uuid& self) {
  return !plugin_applies_to(incoming, self) && (!held || !plugin_applies_to(*held, self));
}

}  // namespace

bool plugin_applies_to(const PluginRecord& plugin, const Uuid& node) {
  // The order matters: removal wins over everything, and a local source is settled by its own
  // node_id without a look at applies_to. For other sources an empty list matches every node,
  // while {B} does not match A.
  if (plugin.removed) return false;
  if (const auto* local = std::get_if<PluginSource::Local>(&plugin.source.v)) return local->node_id == node;
  const auto& nodes = plugin.applies_to.nodes;
  return nodes.empty() || std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

// Each collection is measured alone, so 60,000 sessions beside 60,000 projects pass. The limit
// itself passes as well: 100,000 entries are accepted, 100,001 are reported.
std::optional<CollectionOverBudget> first_collection_over_budget(const StateRecords& s) {
  using C = RecordClass;
  // The length is written out, so a new collection needs a row and a higher number; raising the
  // number alone would add an empty label with size 0.
  const std::array<std::pair<std::string_view, std::size_t>, 27> sizes{{
      {"sessions", s.sessions.size()},
      {"projects", s.of(C::Projects).size()},
      {"teams", s.of(C::Teams).size()},
      {"ssh_connections", s.of(C::SshConnections).size()},
      {"ssh_credentials", s.of(C::SshCredentials).size()},
      {"agent_docs", s.of(C::AgentDocs).size()},
      {"agent_assets", s.of(C::AgentAssets).size()},
      {"knowledge", s.of(C::Knowledge).size()},
      {"chats", s.agents.size()},
      {"removed_agents", s.removed_agents.size()},
      {"agent_workspaces", s.of(C::AgentWorkspaces).size()},
      {"plugins", s.of(C::Plugins).size()},
      {"time_projects", s.of(C::TimeProjects).size()},
      {"time_entries", s.of(C::TimeEntries).size()},
      {"time_syncs", s.of(C::TimeSyncs).size()},
      {"time_connectors", s.of(C::TimeConnectors).size()},
      {"read_marks", s.of(C::ReadMarks).size()},
      {"factory_projects", s.of(C::FactoryProjects).size()},
      {"factory_boards", s.of(C::FactoryBoards).size()},
      {"factory_cards", s.of(C::FactoryCards).size()},
      {"factory_card_entries", s.of(C::FactoryCardEntries).size()},
      {"local_teams", s.of(C::LocalTeams).size()},
      {"factory_defaults", s.of(C::FactoryDefaults).size()},
      {"company_messages", s.of(C::CompanyMessages).size()},
      {"company_memory", s.of(C::CompanyMemory).size()},
      {"removed_sessions", s.removed_sessions.size()},
      {"removed_session_generations", s.removed_session_generations.size()},
  }};
  for (const auto& [label, entries] : sizes)
    if (entries > kSnapshotEntryBudget) return CollectionOverBudget{label, entries};
  return std::nullopt;
}

bool change_is_foreign(const Uuid& self, const StateRecords& r, const PeerMessage& m) {
  switch (m.kind) {
    case K::SessionUpserted: {
      const auto& s = m.get<pm::SessionUpserted>()->session;
      return session_kept(s, stored_session(r, s.info.id.to_string()), self);
    }
    // Only the session id is read from the removal, so the held record's owner decides; with
    // nothing held there is nothing of this node to lose.
    case K::SessionRemoved: {
      const SessionSnapshot* held = stored_session(r, m.get<pm::SessionRemoved>()->session_id.to_string());
      return !held || other(held->node_id, self);
    }
    case K::ProjectUpserted: {
      const auto& p = m.get<pm::ProjectUpserted>()->project;
      return project_kept(p, stored_project(r, p.id.to_string()), self);
    }
    case K::ProjectDeleted: {
      const Project* held = stored_project(r, m.get<pm::ProjectDeleted>()->project_id.to_string());
      return !held || other(held->node_id, self);
    }
    // These kinds pass without a lookup, and filter_peer_snapshot likewise leaves their classes
    // untouched.
    case K::TeamUpserted: case K::TeamRemoved: case K::SshConnectionUpserted: case K::SshConnectionRemoved:
    case K::SshCredentialUpserted: case K::SshCredentialRemoved: case K::TimeProjectUpserted:
    case K::TimeEntryUpserted: case K::TimeSyncUpserted: case K::TimeConnectorUpserted: case K::ReadMarksSet:
      return true;
    case K::AgentUpserted: {
      const auto& a = m.get<pm::AgentUpserted>()->agent;
      return agent_kept(a, stored_agent(r, a.id.to_string()), self);
    }
    case K::AgentLineAppended: return agent_change_foreign(r, m.get<pm::AgentLineAppended>()->agent_id, self);
    case K::AgentLinesAppended: return agent_change_foreign(r, m.get<pm::AgentLinesAppended>()->agent_id, self);
    case K::AgentWorkspaceUpdated: return agent_change_foreign(r, m.get<pm::AgentWorkspaceUpdated>()->agent_id, self);
    case K::AgentRead: return agent_change_foreign(r, m.get<pm::AgentRead>()->agent_id, self);
    case K::AgentRemoved: return agent_change_foreign(r, m.get<pm::AgentRemoved>()->agent_id, self);
    case K::AgentWorkspaceUpserted: {
      const auto& w = m.get<pm::AgentWorkspaceUpserted>()->record;
      const AgentWorkspaceRecord* held = stored_workspace(r, w.id.to_string());
      return w.node_id != self && (!held || held->node_id != self);
    }
    case K::PluginUpserted: {
      const auto& p = m.get<pm::PluginUpserted>()->record;
      return plugin_kept(p, stored_plugin(r, p.id), self);
    }
    // A kind without a case above also ends here, so a new one is refused until it gets a rule.
    default:
      // Agent documents, assets, variables, knowledge, factory, company and local-team records
      // act on every node's configuration: only a controller may send them.
      return false;
  }
}

void filter_peer_snapshot(const ClusterState& state, const Uuid& peer, const StateRecords& local, StateRecords& s) {
  if (state.may_control(peer)) return;
  const Uuid& self = state.self();
  using C = RecordClass;
  // The filter only erases, so equal counts afterwards prove that nothing was dropped from these
  // four. Drops in other collections alone cause no warning.
  const std::array before{s.sessions.size(), s.of(C::Projects).size(), s.agents.size(), s.of(C::Plugins).size()};

  std::erase_if(s.sessions, [&](const auto& e) { return !session_kept(e.second, stored_session(local, e.first), self); });
  // removed_session_generations needs no pass of its own: merge_peer_snapshot reads the incoming
  // generations only for ids still present in removed_sessions.
  std::erase_if(s.removed_sessions, [&](const auto& e) {
    const SessionSnapshot* held = stored_session(local, e.first);
    return held && !other(held->node_id, self);
  });
  std::erase_if(s.of(C::Projects), [&](const auto& e) {
    return !project_kept(e.second.upsert.template get<pm::ProjectUpserted>()->project, stored_project(local, e.first), self);
  });
  std::erase_if(s.agents, [&](const auto& e) { return !agent_kept(e.second, stored_agent(local, e.first), self); });
  // The merge erases the held agent for each mark left in this map, so a mark against this node's
  // own agent must go.
  std::erase_if(s.removed_agents, [&](const auto& e) {
    const AgentRecord* held = stored_agent(local, e.first);
    return held && !other(agent_home_node(*held), self);
  });
  std::erase_if(s.of(C::AgentWorkspaces), [&](const auto& e) {
    const AgentWorkspaceRecord* held = stored_workspace(local, e.first);
    return e.second.upsert.template get<pm::AgentWorkspaceUpserted>()->record.node_id == self ||
           (held && held->node_id == self);
  });
  std::erase_if(s.of(C::Plugins), [&](const auto& e) {
    return !plugin_kept(e.second.upsert.template get<pm::PluginUpserted>()->record, stored_plugin(local, e.first), self);
  });
  // Merging only adds or replaces for these classes, so an emptied collection leaves what this
  // node holds as it is.
  for (const auto c : {C::AgentDocs, C::AgentAssets, C::AgentVars, C::Knowledge, C::FactoryProjects, C::FactoryBoards,
                       C::FactoryCards, C::FactoryCardEntries, C::LocalTeams, C::FactoryDefaults, C::CompanyMessages,
                       C::CompanyMemory})
    s.of(c).clear();

  const std::array after{s.sessions.size(), s.of(C::Projects).size(), s.agents.size(), s.of(C::Plugins).size()};
  if (after != before)
    kLog.warn("dropped records of this node from the snapshot of a node that may not control it",
              {log::kv("peer", peer.to_string())});
}

}  // namespace wendro::cluster
