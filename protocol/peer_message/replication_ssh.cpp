/*
 * Field rules for the replicated SSH records and for the agents' documents, assets and variables,
 * where an upsert requires its record and a removal its id.
 */
#include "protocol/peer_message/replication_agent_config.hpp"
#include "protocol/peer_message/replication_ssh.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

// The key is record for each upsert here, so the message's kind alone tells which type to read.
REC_PEER_PAYLOAD(SshConnectionUpserted, F(record).req())
REC_PEER_PAYLOAD(SshConnectionRemoved, F(id).req())
REC_PEER_PAYLOAD(SshCredentialUpserted, F(record).req())
REC_PEER_PAYLOAD(SshCredentialRemoved, F(id).req())
REC_PEER_PAYLOAD(AgentDocUpserted, F(record).req())
REC_PEER_PAYLOAD(AgentDocRemoved, F(id).req())
REC_PEER_PAYLOAD(AgentAssetUpserted, F(record).req())
REC_PEER_PAYLOAD(AgentVarsUpdated, F(record).req())

}  // namespace wendro::peer_message
