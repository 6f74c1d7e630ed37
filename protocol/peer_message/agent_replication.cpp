/*
 * Attaches the payloads for agent replication, content requests and node naming to the peer
 * message set when the program starts. The kind table does not refer to this file, so it has to be
 * linked in for these kinds to have payloads. Apart from conversation_id and the two name fields,
 * every field is required.
 */
#include "protocol/peer_message/agent_replication.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

REC_PEER_PAYLOAD(AgentUpserted, F(agent).req())
REC_PEER_PAYLOAD(AgentLineAppended, F(agent_id).req(), F(entry).req(), F(conversation_id).opt())
REC_PEER_PAYLOAD(AgentLinesAppended, F(agent_id).req(), F(entries).req())
REC_PEER_PAYLOAD(AgentWorkspaceUpdated, F(agent_id).req(), F(updated_at).req(), F(change).req())
REC_PEER_PAYLOAD(AgentRead, F(agent_id).req(), F(read_at).req())
REC_PEER_PAYLOAD(AgentRemoved, F(agent_id).req(), F(removed_at).req())
REC_PEER_PAYLOAD(AgentContentRequest, F(wants).req())
REC_PEER_PAYLOAD(AgentContent, F(agent).req())
REC_PEER_PAYLOAD(PeerRenameNode, F(name).opt())
REC_PEER_PAYLOAD(PeerDisplayNameUpdate, F(name).opt())
REC_PEER_PAYLOAD(PeerForgetNode, F(node_id).req(), F(peer_addresses).req())

}  // namespace wendro::peer_message
