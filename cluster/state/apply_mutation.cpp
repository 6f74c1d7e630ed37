#include <algorithm>
#include <set>

#include "cluster/state/state_records.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/replication.hpp"

namespace wendro::cluster {

namespace pm = peer_message;
using K = PeerMessageKind;

std::int64_t whole_seconds(const Timestamp& earlier, const Timestamp& later) {
  const auto ns = (later.seconds() - earlier.seconds()) * 1'000'000'000LL +
                  (static_cast<std::int64_t>(later.nanos()) - static_cast<std::int64_t>(earlier.nanos()));
  return ns / 1'000'000'000LL;
}

std::int64_t unix_micros(const Timestamp& t) { return t.seconds() * 1'000'000LL + t.nanos() / 1000; }

bool newer_or_equal(const Timestamp& stored, const Timestamp& incoming) { return !(stored > incoming); }

std::optional<Uuid> agent_home_node(const AgentRecord& agent) {
  if (agent.runtime_node_id) return agent.runtime_node_id;
  return agent.pinned_node_id;
}

bool is_session_tombstoned(StateRecords& r, const std::string& id, Timestamp now, std::uint64_t generation) {
  const auto mark = r.removed_sessions.find(id);
  if (mark == r.removed_sessions.end()) return false;
  const auto forget = [&] {
    r.removed_sessions.erase(mark);
    r.removed_session_generations.erase(id);
  };
  if (whole_seconds(mark->second, now) >= kSessionTombstoneSecs) {
    forget();
    return false;
  }
  const auto g = r.removed_session_generations.find(id);
  const std::uint64_t removed = g == r.removed_session_generations.end() ? 0 : g->second;
  if (removed >= generation) return true;
  forget();  // a higher generation punches through
  return false;
}

namespace {

template <class T>
const T& payload(const PeerMessage& m) {
  return *m.get<T>();
}

void upsert(StateRecords& r, RecordClass c, std::string key, const Timestamp& stamp, const PeerMessage& m,
            std::string group = {}, bool removed = false) {
  auto& col = r.of(c);
  auto it = col.find(key);
  if (it != col.end() && !newer_or_equal(it->second.stamp, stamp)) return;
  col.insert_or_assign(std::move(key), StoredRecord{m, stamp, std::move(group), removed});
}

// Insert-only: a record already held is kept as it is. True when inserted.
bool insert_new(StateRecords& r, RecordClass c, std::string key, const Timestamp& stamp, const PeerMessage& m,
                std::string group) {
  return r.of(c).try_emplace(std::move(key), StoredRecord{m, stamp, std::move(group), false}).second;
}

// Keeps the newest `keep` records of a group by `created` (equal times: the greater key first).
template <class Created>
void trim_group(Collection& col, const std::string& group, std::size_t keep, Created created) {
  std::vector<std::pair<Timestamp, std::string>> members;
  for (const auto& [key, rec] : col)
    if (rec.group == group) members.emplace_back(created(rec), key);
  if (members.size() <= keep) return;
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a > b; });
  for (std::size_t i = keep; i < members.size(); ++i) col.erase(members[i].second);
}

std::string memory_group(const Uuid& company, const std::string& employee) { return company.to_string() + "/" + employee; }

void merge_session(StateRecords& r, SessionSnapshot incoming, Timestamp now) {
  const std::string id = incoming.info.id.to_string();
  if (is_session_tombstoned(r, id, now, incoming.generation)) return;
  if (auto it = r.sessions.find(id); it != r.sessions.end()) {
    // Only the owner raises a session's generation, and it never goes back (it is seeded from
    // the wall clock): a lower one is a stale copy relayed by an exchange, not a newer state.
    if (incoming.generation < it->second.generation) return;
    if (incoming.output_history.empty()) incoming.output_history = it->second.output_history;
    if (!incoming.node_id) incoming.node_id = it->second.node_id;
  }
  r.sessions.insert_or_assign(id, std::move(incoming));
}

void remove_session(StateRecords& r, const std::string& id, Timestamp now) {
  std::uint64_t g = 0;
  if (auto it = r.sessions.find(id); it != r.sessions.end()) {
    g = it->second.generation;
    r.sessions.erase(it);
  }
  r.removed_sessions[id] = now;
  r.removed_session_generations[id] = g;
}

void upsert_agent(StateRecords& r, const AgentRecord& incoming) {
  const std::string id = incoming.id.to_string();
  if (r.removed_agents.contains(id)) return;
  if (auto it = r.agents.find(id); it != r.agents.end()) {
    merge_agent_record(it->second, incoming);
    return;
  }
  r.agents.emplace(id, new_agent_record(incoming));
}

AgentRecord* held_agent(StateRecords& r, const Uuid& id) {
  auto it = r.agents.find(id.to_string());
  return it == r.agents.end() ? nullptr : &it->second;
}

// The kind's rule. False when the change is a transient line, which counts as no change.
bool apply_rule(StateRecords& r, const PeerMessage& m, Timestamp now) {
  switch (m.kind) {
    case K::SessionUpserted: merge_session(r, payload<pm::SessionUpserted>(m).session, now); break;
    case K::SessionRemoved: remove_session(r, payload<pm::SessionRemoved>(m).session_id.to_string(), now); break;
    case K::ProjectUpserted: {
      const auto& p = payload<pm::ProjectUpserted>(m).project;
      upsert(r, RecordClass::Projects, p.id.to_string(), p.updated_at, m);
      break;
    }
    case K::ProjectDeleted: r.of(RecordClass::Projects).erase(payload<pm::ProjectDeleted>(m).project_id.to_string()); break;
    case K::TeamUpserted: {
      const auto& t = payload<pm::TeamUpserted>(m).team;
      upsert(r, RecordClass::Teams, t.id.to_string(), t.updated_at, m);
      break;
    }
    case K::TeamRemoved: r.of(RecordClass::Teams).erase(payload<pm::TeamRemoved>(m).team_id.to_string()); break;
    case K::SshConnectionUpserted: {
      const auto& s = payload<pm::SshConnectionUpserted>(m).record;
      upsert(r, RecordClass::SshConnections, s.id.to_string(), s.updated_at, m);
      break;
    }
    case K::SshConnectionRemoved:
      r.of(RecordClass::SshConnections).erase(payload<pm::SshConnectionRemoved>(m).id.to_string());
      break;
    case K::SshCredentialUpserted: {
      const auto& s = payload<pm::SshCredentialUpserted>(m).record;
      upsert(r, RecordClass::SshCredentials, s.id.to_string(), s.updated_at, m);
      break;
    }
    case K::SshCredentialRemoved:
      r.of(RecordClass::SshCredentials).erase(payload<pm::SshCredentialRemoved>(m).id.to_string());
      break;
    case K::AgentDocUpserted: {
      const auto& d = payload<pm::AgentDocUpserted>(m).record;
      upsert(r, RecordClass::AgentDocs, d.id.to_string(), d.updated_at, m);
      break;
    }
    case K::AgentDocRemoved: r.of(RecordClass::AgentDocs).erase(payload<pm::AgentDocRemoved>(m).id.to_string()); break;
    case K::AgentAssetUpserted: {
      const auto& a = payload<pm::AgentAssetUpserted>(m).record;
      upsert(r, RecordClass::AgentAssets, a.id.to_string(), a.updated_at, m);
      break;
    }
    case K::AgentVarsUpdated:  // a single record: one fixed key
      upsert(r, RecordClass::AgentVars, "vars", payload<pm::AgentVarsUpdated>(m).record.updated_at, m);
      break;
    case K::KnowledgeUpserted: {
      const auto& k = payload<pm::KnowledgeUpserted>(m).entry;
      upsert(r, RecordClass::Knowledge, k.id.to_string(), k.updated_at, m);
      break;
    }
    case K::AgentUpserted: upsert_agent(r, payload<pm::AgentUpserted>(m).agent); break;
    case K::AgentLineAppended: {
      const auto& c = payload<pm::AgentLineAppended>(m);
      if (is_transient_line(c.entry.line)) return false;
      AgentRecord* a = held_agent(r, c.agent_id);
      if (!a) break;
      append_new_entries(a->transcript, {c.entry});
      if (c.conversation_id && !(c.entry.recorded_at < a->conversation_updated_at)) {
        a->conversation_id = c.conversation_id;
        a->conversation_updated_at = c.entry.recorded_at;
      }
      break;
    }
    case K::AgentLinesAppended: {
      const auto& c = payload<pm::AgentLinesAppended>(m);
      if (AgentRecord* a = held_agent(r, c.agent_id)) append_new_entries(a->transcript, c.entries);
      break;
    }
    case K::AgentWorkspaceUpdated: {
      const auto& c = payload<pm::AgentWorkspaceUpdated>(m);
      AgentRecord* a = held_agent(r, c.agent_id);
      if (!a || !(c.updated_at > a->workspace_updated_at)) break;
      if (apply_workspace_change(c.change, a->workspace_entries, a->workspace_updated_at))
        a->workspace_updated_at = c.updated_at;
      break;
    }
    case K::AgentRead: {
      const auto& c = payload<pm::AgentRead>(m);
      if (AgentRecord* a = held_agent(r, c.agent_id); a && (!a->read_at || *a->read_at < c.read_at)) a->read_at = c.read_at;
      break;
    }
    case K::AgentWorkspaceUpserted: {
      const auto& w = payload<pm::AgentWorkspaceUpserted>(m).record;
      upsert(r, RecordClass::AgentWorkspaces, w.id.to_string(), w.updated_at, m);
      break;
    }
    case K::AgentRemoved: {
      const auto& c = payload<pm::AgentRemoved>(m);
      const std::string id = c.agent_id.to_string();
      r.agents.erase(id);
      auto [it, inserted] = r.removed_agents.try_emplace(id, c.removed_at);
      if (!inserted && it->second < c.removed_at) it->second = c.removed_at;
      break;
    }
    case K::PluginUpserted: {
      const auto& p = payload<pm::PluginUpserted>(m).record;
      upsert(r, RecordClass::Plugins, p.id, p.updated_at, m);
      break;
    }
    case K::TimeProjectUpserted: {
      const auto& p = payload<pm::TimeProjectUpserted>(m).project;
      upsert(r, RecordClass::TimeProjects, p.id.to_string(), p.updated_at, m);
      break;
    }
    case K::TimeEntryUpserted: {
      const auto& e = payload<pm::TimeEntryUpserted>(m).entry;
      upsert(r, RecordClass::TimeEntries, e.id.to_string(), e.updated_at, m);
      break;
    }
    case K::TimeSyncUpserted: {
      const auto& s = payload<pm::TimeSyncUpserted>(m).record;
      upsert(r, RecordClass::TimeSyncs, s.entry_id.to_string() + ":" + s.target, s.updated_at, m);
      break;
    }
    case K::TimeConnectorUpserted: {
      const auto& c = payload<pm::TimeConnectorUpserted>(m).config;
      upsert(r, RecordClass::TimeConnectors, c.plugin_id + "/" + c.connector_id, c.updated_at, m);
      break;
    }
    case K::ReadMarksSet: {
      // Strictly newer only; each mark is kept as a single-mark change of its own, so that a
      // peer that lacks it gets exactly that mark.
      auto& col = r.of(RecordClass::ReadMarks);
      for (const auto& mark : payload<pm::ReadMarksSet>(m).marks) {
        auto it = col.find(mark.key);
        if (it != col.end() && !(mark.updated_at > it->second.stamp)) continue;
        col.insert_or_assign(mark.key, StoredRecord{PeerMessage::make(pm::ReadMarksSet{{mark}}), mark.updated_at});
      }
      break;
    }
    case K::FactoryProjectUpserted: {
      const auto& p = payload<pm::FactoryProjectUpserted>(m).project;
      upsert(r, RecordClass::FactoryProjects, p.id.to_string(), p.updated_at, m);
      break;
    }
    case K::FactoryBoardUpserted: {
      const auto& b = payload<pm::FactoryBoardUpserted>(m).board;
      upsert(r, RecordClass::FactoryBoards, b.id.to_string(), b.updated_at, m);
      break;
    }
    case K::FactoryCardUpserted: {
      const auto& c = payload<pm::FactoryCardUpserted>(m).card;
      upsert(r, RecordClass::FactoryCards, c.id.to_string(), c.updated_at, m, {}, c.removed);
      break;
    }
    case K::FactoryCardEntryAdded: {
      const auto& e = payload<pm::FactoryCardEntryAdded>(m).entry;
      if (card_entries_closed(r, e.card_id.to_string(), now)) break;
      insert_new(r, RecordClass::FactoryCardEntries, e.id.to_string(), e.at, m, {});
      break;
    }
    case K::LocalTeamUpserted: {
      const auto& t = payload<pm::LocalTeamUpserted>(m).team;
      upsert(r, RecordClass::LocalTeams, t.id.to_string(), t.updated_at, m);
      break;
    }
    case K::FactoryDefaultsUpserted: {
      const auto& d = payload<pm::FactoryDefaultsUpserted>(m).defaults;
      upsert(r, RecordClass::FactoryDefaults, d.id.to_string(), d.updated_at, m);
      break;
    }
    case K::CompanyMessageAdded: {
      const auto& c = payload<pm::CompanyMessageAdded>(m).record;
      const std::string group = c.company_id.to_string();
      insert_new(r, RecordClass::CompanyMessages, c.message.id.to_string(), c.message.created_at, m, group);
      trim_company_messages(r, c.company_id);
      break;
    }
    case K::CompanyMemoryUpserted: {
      const auto& n = payload<pm::CompanyMemoryUpserted>(m).note;
      upsert(r, RecordClass::CompanyMemory, n.id.to_string(), n.updated_at, m, memory_group(n.company_id, n.employee_id));
      trim_company_memory(r, n.company_id, n.employee_id);
      break;
    }
    default: break;
  }
  return true;
}

}  // namespace

bool card_entries_closed(const StateRecords& r, const std::string& card, Timestamp now) {
  const auto& cards = r.of(RecordClass::FactoryCards);
  const auto it = cards.find(card);
  return it != cards.end() && it->second.removed && whole_seconds(it->second.stamp, now) >= kClosedCardSecs;
}

void trim_company_messages(StateRecords& r, const Uuid& company) {
  trim_group(r.of(RecordClass::CompanyMessages), company.to_string(), kCompanyMessagesKept,
             [](const StoredRecord& rec) { return rec.stamp; });
}

void trim_company_memory(StateRecords& r, const Uuid& company, const std::string& employee) {
  // The stamp kept is `updated_at`; the cap goes by creation time.
  trim_group(r.of(RecordClass::CompanyMemory), memory_group(company, employee), kCompanyMemoryKept,
             [](const StoredRecord& rec) { return rec.upsert.get<pm::CompanyMemoryUpserted>()->note.created_at; });
}

void prune_session_marks(StateRecords& r, Timestamp now) {
  std::erase_if(r.removed_sessions,
                [&](const auto& mark) { return whole_seconds(mark.second, now) >= kSessionTombstoneSecs; });
  std::erase_if(r.removed_session_generations,
                [&](const auto& g) { return !r.removed_sessions.contains(g.first); });
}

bool is_state_mutation(PeerMessageKind kind) {
  switch (kind) {
    case K::SessionUpserted: case K::SessionRemoved: case K::ProjectUpserted: case K::ProjectDeleted:
    case K::TeamUpserted: case K::TeamRemoved: case K::SshConnectionUpserted: case K::SshConnectionRemoved:
    case K::SshCredentialUpserted: case K::SshCredentialRemoved: case K::AgentDocUpserted: case K::AgentDocRemoved:
    case K::AgentAssetUpserted: case K::AgentVarsUpdated: case K::KnowledgeUpserted: case K::AgentUpserted:
    case K::AgentLineAppended: case K::AgentLinesAppended: case K::AgentWorkspaceUpdated: case K::AgentRead:
    case K::AgentWorkspaceUpserted: case K::AgentRemoved: case K::PluginUpserted: case K::TimeProjectUpserted:
    case K::TimeEntryUpserted: case K::TimeSyncUpserted: case K::TimeConnectorUpserted: case K::ReadMarksSet:
    case K::FactoryProjectUpserted: case K::FactoryBoardUpserted: case K::FactoryCardUpserted:
    case K::FactoryCardEntryAdded: case K::LocalTeamUpserted: case K::FactoryDefaultsUpserted:
    case K::CompanyMessageAdded: case K::CompanyMemoryUpserted:
      return true;
    default:
      return false;
  }
}

bool apply_mutation(StateRecords& records, const PeerMessage& m, Timestamp now) {
  if (!is_state_mutation(m.kind)) return false;
  if (!apply_rule(records, m, now)) return true;  // a transient line touches nothing
  prune_session_marks(records, now);
  ++records.version;
  return true;
}

}  // namespace wendro::cluster
