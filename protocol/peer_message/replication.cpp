/*
 * Field rules for the upserts of knowledge, plugin, agent workspace and time records, each of
 * which wraps a single record.
 */
#include "protocol/peer_message/replication.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

// The wrapped record is required, so a payload without it is refused.
REC_PEER_PAYLOAD(KnowledgeUpserted, F(entry).req())
REC_PEER_PAYLOAD(PluginUpserted, F(record).req())
REC_PEER_PAYLOAD(TimeProjectUpserted, F(project).req())
REC_PEER_PAYLOAD(AgentWorkspaceUpserted, F(record).req())
REC_PEER_PAYLOAD(TimeEntryUpserted, F(entry).req())
REC_PEER_PAYLOAD(TimeSyncUpserted, F(record).req())
REC_PEER_PAYLOAD(TimeConnectorUpserted, F(config).req())

}  // namespace wendro::peer_message
