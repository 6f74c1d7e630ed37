#include "protocol/peer_message/replication.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

REC_PEER_PAYLOAD(SessionUpserted, F(session).req())
REC_PEER_PAYLOAD(SessionRemoved, F(session_id).req())
REC_PEER_PAYLOAD(ProjectUpserted, F(project).req())
REC_PEER_PAYLOAD(ProjectDeleted, F(project_id).req())
REC_PEER_PAYLOAD(SshConnectionUpserted, F(record).req())
REC_PEER_PAYLOAD(SshConnectionRemoved, F(id).req())
REC_PEER_PAYLOAD(SshCredentialUpserted, F(record).req())
REC_PEER_PAYLOAD(SshCredentialRemoved, F(id).req())
REC_PEER_PAYLOAD(AgentDocUpserted, F(record).req())
REC_PEER_PAYLOAD(AgentDocRemoved, F(id).req())
REC_PEER_PAYLOAD(AgentAssetUpserted, F(record).req())
REC_PEER_PAYLOAD(AgentVarsUpdated, F(record).req())
REC_PEER_PAYLOAD(KnowledgeUpserted, F(entry).req())
REC_PEER_PAYLOAD(PluginUpserted, F(record).req())
REC_PEER_PAYLOAD(TimeProjectUpserted, F(project).req())
REC_PEER_PAYLOAD(AgentWorkspaceUpserted, F(record).req())
REC_PEER_PAYLOAD(TimeEntryUpserted, F(entry).req())
REC_PEER_PAYLOAD(TimeSyncUpserted, F(record).req())
REC_PEER_PAYLOAD(TimeConnectorUpserted, F(config).req())
REC_PEER_PAYLOAD(FactoryProjectUpserted, F(project).req())
REC_PEER_PAYLOAD(FactoryBoardUpserted, F(board).req())
REC_PEER_PAYLOAD(FactoryCardUpserted, F(card).req())
REC_PEER_PAYLOAD(FactoryCardEntryAdded, F(entry).req())
REC_PEER_PAYLOAD(LocalTeamUpserted, F(team).req())
REC_PEER_PAYLOAD(FactoryDefaultsUpserted, F(defaults).req())
REC_PEER_PAYLOAD(CompanyMessageAdded, F(record).req())
REC_PEER_PAYLOAD(CompanyMemoryUpserted, F(note).req())
REC_PEER_PAYLOAD(ReadMarksSet, F(marks).req())

}  // namespace wendro::peer_message
