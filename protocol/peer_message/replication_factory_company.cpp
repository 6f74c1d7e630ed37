/*
 * Field rules for the replicated factory, local team and company records and for read marks, each
 * payload having one required member.
 */
#include "protocol/peer_message/replication.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

// ReadMarksSet carries a list, and its key must be there even when the list is empty.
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
