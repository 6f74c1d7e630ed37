// Folding a whole snapshot into the state: at start-up, the rows this node restored from its
// own database. Unlike a single change, an equal stamp keeps what the state already holds.
#include <mutex>

#include "cluster/state/cluster_state.hpp"
#include "cluster/state/snapshot_filter.hpp"
#include "protocol/peer_message/replication.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {

namespace pm = peer_message;

namespace {

const log::Log kLog("wendro_cluster::state");

// Strictly newer replaces; a key not held is inserted. A removal mark replaces any record and
// is replaced by none but a later removal.
void merge_newer(Collection& local, Collection& incoming) {
  for (auto& [key, rec] : incoming) {
    auto it = local.find(key);
    if (it == local.end()) {
      local.emplace(key, std::move(rec));
      continue;
    }
    const bool held_mark = is_removal_mark(it->second), new_mark = is_removal_mark(rec);
    // When just one side is a mark, stamps are ignored: a mark stamped 5 replaces a record stamped
    // 9, and a record stamped 9 cannot replace a mark stamped 5. Otherwise the incoming one needs
    // a strictly later stamp.
    if (held_mark != new_mark ? new_mark : rec.stamp > it->second.stamp) it->second = std::move(rec);
  }
}

// Insert-only: what the state holds stays.
void merge_new(Collection& local, Collection& incoming) {
  for (auto& [key, rec] : incoming) local.try_emplace(key, std::move(rec));
}

}  // namespace

// Takes the snapshot by value so that records can be moved out of it. Without a peer, or with a
// nil one, both the budget and the ownership filter are skipped. The budget is checked before the
// lock and before any write, so a false result means the state was not touched.
bool ClusterState::merge_peer_snapshot(StateRecords s, std::optional<Uuid> peer) {
  if (peer && !peer->is_nil()) {
    if (const auto over = first_collection_over_budget(s)) {
      kLog.error("refusing peer state snapshot over the entry budget; local state left unchanged",
                 {log::kv("peer", peer->to_string()), log::kv("collection", over->collection),
                  log::kv("entries", over->entries), log::kv("limit", kSnapshotEntryBudget)});
      return false;
    }
  }
  using C = RecordClass;
  const Timestamp t1 = now();
  std::unique_lock lock(mutex_);
  StateRecords& r = records_;
  // The filter compares against the held records, so it has to run under the same lock as the
  // merge that follows.
  if (peer && !peer->is_nil()) filter_peer_snapshot(*this, *peer, r, s);

  // Marks go in before the sessions so that the tombstone check below sees them. Time and
  // generation rise independently: held (time 10, generation 4) with incoming (12, 3) becomes (12,
  // 4). A mark without a generation counts as 0.
  for (const auto& [id, at] : s.removed_sessions) {
    const auto g = s.removed_session_generations.find(id);
    const std::uint64_t incoming = g == s.removed_session_generations.end() ? 0 : g->second;
    auto [mark, fresh] = r.removed_sessions.try_emplace(id, at);
    if (!fresh && mark->second < at) mark->second = at;
    auto [gen, new_gen] = r.removed_session_generations.try_emplace(id, incoming);
    if (!new_gen) gen->second = std::max(gen->second, incoming);
  }
  for (auto& [id, session] : s.sessions) {
    if (is_self_owned_ghost(session.node_id, session.info.id)) {
      // It names this node, which does not run it: a dead session of an earlier run.
      std::uint64_t g = session.generation;
      // The removal keeps the highest generation known, so an older mark is never weakened by a
      // ghost with a lower one.
      if (auto it = r.removed_session_generations.find(id); it != r.removed_session_generations.end())
        g = std::max(g, it->second);
      r.sessions.erase(id);
      r.removed_sessions[id] = t1;
      r.removed_session_generations[id] = g;
      continue;
    }
    if (is_session_tombstoned(r, id, t1, session.generation)) continue;
    // A lower generation than the one held is a stale copy, as for a single change.
    if (auto it = r.sessions.find(id); it != r.sessions.end() && session.generation < it->second.generation) continue;
    // An equal generation gets this far, and the incoming copy then replaces the held one.
    r.sessions.insert_or_assign(id, std::move(session));
  }
  for (const auto c : {C::Projects, C::Teams, C::SshConnections, C::SshCredentials, C::AgentDocs, C::AgentAssets,
                       C::Plugins, C::AgentWorkspaces, C::TimeProjects, C::TimeEntries, C::TimeSyncs, C::TimeConnectors,
                       C::ReadMarks, C::FactoryProjects, C::FactoryBoards, C::FactoryCards})
    merge_newer(r.of(c), s.of(c));

  const Timestamp t2 = now();
  // Runs after the cards were merged, so the closed check sees the snapshot's cards. An entry
  // already held is kept whatever its stamp.
  for (auto& [key, rec] : s.of(C::FactoryCardEntries)) {
    const auto* entry = rec.upsert.get<pm::FactoryCardEntryAdded>();
    if (entry && card_entries_closed(r, entry->entry.card_id.to_string(), t2)) continue;
    r.of(C::FactoryCardEntries).try_emplace(key, std::move(rec));
  }
  merge_newer(r.of(C::LocalTeams), s.of(C::LocalTeams));
  merge_newer(r.of(C::FactoryDefaults), s.of(C::FactoryDefaults));

  // The companies are collected first because merge_new moves the records out; the set makes each
  // company trimmed once.
  std::set<Uuid> companies;
  for (const auto& [_, rec] : s.of(C::CompanyMessages))
    if (const auto* m = rec.upsert.get<pm::CompanyMessageAdded>()) companies.insert(m->record.company_id);
  merge_new(r.of(C::CompanyMessages), s.of(C::CompanyMessages));
  for (const auto& company : companies) trim_company_messages(r, company);

  std::set<std::pair<Uuid, std::string>> employees;
  for (auto& [key, rec] : s.of(C::CompanyMemory)) {
    const auto* n = rec.upsert.get<pm::CompanyMemoryUpserted>();
    auto& local = r.of(C::CompanyMemory);
    auto it = local.find(key);
    if (it != local.end() && !(rec.stamp > it->second.stamp)) continue;
    // Must come before the move below, since n points into rec. Only employees who gained or
    // changed a note are trimmed.
    if (n) employees.emplace(n->note.company_id, n->note.employee_id);
    local.insert_or_assign(key, std::move(rec));
  }
  for (const auto& [company, employee] : employees) trim_company_memory(r, company, employee);

  merge_newer(r.of(C::AgentVars), s.of(C::AgentVars));
  merge_newer(r.of(C::Knowledge), s.of(C::Knowledge));

  // Agent marks are merged before the agents, so the next loop can skip each removed id, including
  // those this node had marked earlier.
  for (const auto& [id, at] : s.removed_agents) {
    auto [mark, fresh] = r.removed_agents.try_emplace(id, at);
    if (!fresh && mark->second < at) mark->second = at;
    r.agents.erase(id);
  }
  for (auto& [id, agent] : s.agents) {
    if (r.removed_agents.contains(id)) continue;
    // A held agent is merged with the incoming copy rather than replaced by it.
    if (auto it = r.agents.find(id); it != r.agents.end()) merge_agent_record(it->second, agent);
    else r.agents.emplace(id, new_agent_record(std::move(agent)));
  }

  prune_session_marks(r, t2);
  ++r.version;
  return true;
}

}  // namespace wendro::cluster
