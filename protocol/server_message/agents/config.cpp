/*
 * Gives the agent configuration replies their keys. Documents and assets run in parallel: both
 * have replies for the list, a save, a deletion, discovery on a node, status, application and an
 * error, so a change to one side often has a counterpart on the other. Variables, accounts,
 * providers and pruning stand beside them.
 */
#include "protocol/server_message/agents/config.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// The preview key of the two status payloads has a default, so a record without it reads as false,
// a status that is not a preview. AgentPruned's applied is required instead: a run that only
// listed files has to say false.
REC_SERVER_PAYLOAD(AgentDocs, F(docs).req())
REC_SERVER_PAYLOAD(AgentDocSaved, F(doc).req())
REC_SERVER_PAYLOAD(AgentDocDeleted, F(id).req())
REC_SERVER_PAYLOAD(AgentDocDiscovered, F(node_id).req(), F(user).req(), F(scope).req(), F(context).req(),
                   F(files).req())
REC_SERVER_PAYLOAD(AgentDocStatus, F(node_id).req(), F(user).req(), F(doc_id).req(), F(preview).def(),
                   F(context).req(), F(targets).req())
REC_SERVER_PAYLOAD(AgentDocApplied, F(node_id).req(), F(user).req(), F(doc_id).req(), F(results).req())
REC_SERVER_PAYLOAD(AgentDocError, F(message).req())
REC_SERVER_PAYLOAD(AgentVars, F(vars).req())
REC_SERVER_PAYLOAD(AgentUsers, F(node_id).req(), F(users).req())
REC_SERVER_PAYLOAD(AgentProviders, F(providers).req())
REC_SERVER_PAYLOAD(AgentPruned, F(node_id).req(), F(user).req(), F(scope).req(), F(applied).req(), F(files).req())
REC_SERVER_PAYLOAD(AgentAssets, F(assets).req())
REC_SERVER_PAYLOAD(AgentAssetSaved, F(asset).req())
REC_SERVER_PAYLOAD(AgentAssetDeleted, F(id).req())
REC_SERVER_PAYLOAD(AgentAssetsDiscovered, F(node_id).req(), F(user).req(), F(scope).req(), F(assets).req())
REC_SERVER_PAYLOAD(AgentAssetStatus, F(node_id).req(), F(user).req(), F(scope).req(), F(preview).def(),
                   F(context).req(), F(items).req())
REC_SERVER_PAYLOAD(AgentAssetsApplied, F(node_id).req(), F(user).req(), F(results).req())
REC_SERVER_PAYLOAD(AgentAssetError, F(message).req())

}  // namespace wendro::server_message
