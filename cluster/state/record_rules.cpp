// The rules of the stamped record kinds: every replicated change but sessions and agents. A
// record is kept when its stamp is not older than the one held; journal entries and messages
// are insert-only; read marks each keep a change of their own; a removed team keeps its mark.
#include "cluster/state/state_records.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/replication.hpp"

namespace wendro::cluster {

namespace pm = peer_message;
using K = PeerMessageKind;

namespace {

// The caller must have checked the message kind first, as the switch below does; the pointer is
// used without a test.
template <class T>
const T& payload(const PeerMessage& m) {
  return *m.get<T>();
}

// The shared rule for records that can be edited. An older change returns early and leaves the
// held record whole; otherwise message, stamp, group and removed flag are replaced together, so
// they cannot come from different versions.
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
  // A repeated delivery has no effect, because an existing key is left untouched whatever stamp
  // the new copy has.
  return r.of(c).try_emplace(std::move(key), StoredRecord{m, stamp, std::move(group), false}).second;
}

// Whether the collection keeps a removal mark under the key.
bool marked_removed(const Collection& col, const std::string& key) {
  const auto it = col.find(key);
  return it != col.end() && is_removal_mark(it->second);
}

// The removal stays in the record's place with its time (a repeated removal keeps the later);
// the stored change always carries the time, so that a peer given it stores the same.
void mark_team_removed(StateRecords& r, const pm::TeamRemoved& removal, Timestamp now) {
  auto& teams = r.of(RecordClass::Teams);
  const std::string key = removal.team_id.to_string();
  const Timestamp at = removal.removed_at.value_or(now);
  // Stamps are compared only between two removals. With a mark at 100, a removal at 90 or 100
  // changes nothing and one at 120 replaces it. A live team is replaced even if it was updated
  // after the removal.
  if (const auto it = teams.find(key); it != teams.end() && is_removal_mark(it->second) && !(at > it->second.stamp)) return;
  teams.insert_or_assign(key, StoredRecord{PeerMessage::make(pm::TeamRemoved{removal.team_id, at}), at});
}

}  // namespace

// Goes by the kind of the stored change, not by the `removed` flag, which is set from factory
// cards.
bool is_removal_mark(const StoredRecord& record) { return record.upsert.kind == K::TeamRemoved; }

// Whether a removed card has passed its grace time and takes no more entries. The limit is
// inclusive: at exactly `kClosedCardSecs` it is closed. An unknown card counts as open, so entries
// that arrive before their card are not lost.
bool card_entries_closed(const StateRecords& r, const std::string& card, Timestamp now) {
  const auto& cards = r.of(RecordClass::FactoryCards);
  const auto it = cards.find(card);
  return it != cards.end() && it->second.removed && whole_seconds(it->second.stamp, now) >= kClosedCardSecs;
}

// Applies one change to the collection of its class. It takes no lock and does not raise the
// version, so both are up to the caller. The time passed in matters in two cases: a team removal
// without a time of its own, and the check for a closed card.
void apply_record_rule(StateRecords& r, const PeerMessage& m, Timestamp now) {
  switch (m.kind) {
    case K::ProjectUpserted: {
      const auto& p = payload<pm::ProjectUpserted>(m).project;
      upsert(r, RecordClass::Projects, p.id.to_string(), p.updated_at, m);
      break;
    }
    // The project is erased without comparing times and leaves no mark, unlike a team; a project
    // upsert that arrives afterwards is stored as new.
    case K::ProjectDeleted: r.of(RecordClass::Projects).erase(payload<pm::ProjectDeleted>(m).project_id.to_string()); break;
    case K::TeamUpserted: {
      const auto& t = payload<pm::TeamUpserted>(m).team;
      std::string key = t.id.to_string();
      if (marked_removed(r.of(RecordClass::Teams), key)) break;  // a deleted team never comes back
      upsert(r, RecordClass::Teams, std::move(key), t.updated_at, m);
      break;
    }
    // The time passed in stands in when the removal carries none, so the stored mark has a time in
    // any case.
    case K::TeamRemoved: mark_team_removed(r, payload<pm::TeamRemoved>(m), now); break;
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
    case K::AgentWorkspaceUpserted: {
      const auto& w = payload<pm::AgentWorkspaceUpserted>(m).record;
      upsert(r, RecordClass::AgentWorkspaces, w.id.to_string(), w.updated_at, m);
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
      // The target is part of the key, so one entry synced to two targets keeps two records, each
      // with its own stamp.
      upsert(r, RecordClass::TimeSyncs, s.entry_id.to_string() + ":" + s.target, s.updated_at, m);
      break;
    }
    case K::TimeConnectorUpserted: {
      const auto& c = payload<pm::TimeConnectorUpserted>(m).config;
      // Connector ids need to be unique only within their plugin, because the plugin id comes
      // first in the key.
      upsert(r, RecordClass::TimeConnectors, c.plugin_id + "/" + c.connector_id, c.updated_at, m);
      break;
    }
    case K::ReadMarksSet: {
      // Strictly newer only; each mark is kept as a single-mark change of its own, so that a
      // peer that lacks it gets exactly that mark.
      auto& col = r.of(RecordClass::ReadMarks);
      for (const auto& mark : payload<pm::ReadMarksSet>(m).marks) {
        auto it = col.find(mark.key);
        // Each mark is judged alone. If a is held at 50 and b at 60, a change with a at 50 and b
        // at 70 skips a and stores b.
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
      // A removed card stays in the collection with its flag and stamp, which
      // `card_entries_closed` reads. A later update without the flag opens the card again.
      upsert(r, RecordClass::FactoryCards, c.id.to_string(), c.updated_at, m, {}, c.removed);
      break;
    }
    case K::FactoryCardEntryAdded: {
      const auto& e = payload<pm::FactoryCardEntryAdded>(m).entry;
      // Checked before the insert, so that late copies from peers cannot bring entries back to a
      // card that has long been removed.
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
      // Trimming comes after the insert, so the new message competes with those held. One older
      // than all the kept messages of a full company is inserted and dropped again within this
      // call.
      trim_company_messages(r, c.company_id);
      break;
    }
    case K::CompanyMemoryUpserted: {
      const auto& n = payload<pm::CompanyMemoryUpserted>(m).note;
      // Two times are at work: `updated_at` decides which version of a note is kept, while the
      // trim below goes by creation time. Editing an old note therefore does not save it once
      // enough newer notes exist. The group ties the note to one employee of one company, so
      // employees do not push out each other's notes.
      upsert(r, RecordClass::CompanyMemory, n.id.to_string(), n.updated_at, m, memory_group(n.company_id, n.employee_id));
      trim_company_memory(r, n.company_id, n.employee_id);
      break;
    }
    // A kind without a rule here leaves the records as they are.
    default: break;
  }
}

}  // namespace wendro::cluster
