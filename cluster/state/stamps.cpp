/*
 * Reaches the updated_at inside the record that an upsert message carries, choosing the payload
 * type by the message kind. The pointer leads into the message itself, so writing through it
 * changes the message in place, and it must not outlive that message. A second function names the
 * kinds whose stamp is set at a local write.
 */
#include "cluster/state/stamps.hpp"

#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/replication.hpp"

namespace wendro::cluster {

namespace pm = peer_message;
using K = PeerMessageKind;

namespace {
// P is named by the caller and must match the kind; if the payload holds another type, the result
// is null instead of a misread record. f has to return a reference into the payload, because its
// address is what the caller gets.
template <class P, class F>
Timestamp* field(PeerMessage& m, F f) {
  P* p = m.payload.get<P>();
  return p ? &f(*p) : nullptr;
}
}  // namespace

// Each lambda spells out its Timestamp& return type: a plain lambda would return a copy, whose
// address cannot be taken. They differ because the record sits under different member names, such
// as project, team, record or entry.
Timestamp* carried_updated_at(PeerMessage& m) {
  switch (m.kind) {
    case K::ProjectUpserted: return field<pm::ProjectUpserted>(m, [](auto& p) -> Timestamp& { return p.project.updated_at; });
    case K::TeamUpserted: return field<pm::TeamUpserted>(m, [](auto& p) -> Timestamp& { return p.team.updated_at; });
    case K::SshConnectionUpserted:
      return field<pm::SshConnectionUpserted>(m, [](auto& p) -> Timestamp& { return p.record.updated_at; });
    case K::SshCredentialUpserted:
      return field<pm::SshCredentialUpserted>(m, [](auto& p) -> Timestamp& { return p.record.updated_at; });
    case K::AgentDocUpserted: return field<pm::AgentDocUpserted>(m, [](auto& p) -> Timestamp& { return p.record.updated_at; });
    case K::AgentAssetUpserted:
      return field<pm::AgentAssetUpserted>(m, [](auto& p) -> Timestamp& { return p.record.updated_at; });
    case K::AgentVarsUpdated: return field<pm::AgentVarsUpdated>(m, [](auto& p) -> Timestamp& { return p.record.updated_at; });
    case K::KnowledgeUpserted: return field<pm::KnowledgeUpserted>(m, [](auto& p) -> Timestamp& { return p.entry.updated_at; });
    case K::PluginUpserted: return field<pm::PluginUpserted>(m, [](auto& p) -> Timestamp& { return p.record.updated_at; });
    case K::TimeProjectUpserted:
      return field<pm::TimeProjectUpserted>(m, [](auto& p) -> Timestamp& { return p.project.updated_at; });
    case K::AgentWorkspaceUpserted:
      return field<pm::AgentWorkspaceUpserted>(m, [](auto& p) -> Timestamp& { return p.record.updated_at; });
    case K::TimeEntryUpserted: return field<pm::TimeEntryUpserted>(m, [](auto& p) -> Timestamp& { return p.entry.updated_at; });
    case K::TimeSyncUpserted: return field<pm::TimeSyncUpserted>(m, [](auto& p) -> Timestamp& { return p.record.updated_at; });
    case K::TimeConnectorUpserted:
      return field<pm::TimeConnectorUpserted>(m, [](auto& p) -> Timestamp& { return p.config.updated_at; });
    case K::FactoryProjectUpserted:
      return field<pm::FactoryProjectUpserted>(m, [](auto& p) -> Timestamp& { return p.project.updated_at; });
    case K::FactoryBoardUpserted:
      return field<pm::FactoryBoardUpserted>(m, [](auto& p) -> Timestamp& { return p.board.updated_at; });
    case K::FactoryCardUpserted: return field<pm::FactoryCardUpserted>(m, [](auto& p) -> Timestamp& { return p.card.updated_at; });
    case K::LocalTeamUpserted: return field<pm::LocalTeamUpserted>(m, [](auto& p) -> Timestamp& { return p.team.updated_at; });
    case K::FactoryDefaultsUpserted:
      return field<pm::FactoryDefaultsUpserted>(m, [](auto& p) -> Timestamp& { return p.defaults.updated_at; });
    case K::CompanyMemoryUpserted:
      return field<pm::CompanyMemoryUpserted>(m, [](auto& p) -> Timestamp& { return p.note.updated_at; });
    // Kinds without a case, such as SessionUpserted and AgentUpserted, end here, so callers must
    // test for null before reading or writing the stamp.
    default: return nullptr;
  }
}

// All four kinds have a case in carried_updated_at, so the stamp can be reached whenever the
// payload matches the kind.
bool stamped_on_local_write(PeerMessageKind kind) {
  return kind == K::ProjectUpserted || kind == K::TeamUpserted || kind == K::SshConnectionUpserted ||
         kind == K::SshCredentialUpserted;
}

}  // namespace wendro::cluster
