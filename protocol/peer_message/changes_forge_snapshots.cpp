/*
 * Attaches the three forge snapshot payloads declared in changes.hpp, each a single required
 * snapshot under the same key.
 */
#include "protocol/peer_message/changes.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

REC_PEER_PAYLOAD(PeerGithubSnapshot, F(snapshot).req())
REC_PEER_PAYLOAD(PeerAzureDevopsSnapshot, F(snapshot).req())
REC_PEER_PAYLOAD(PeerGitlabSnapshot, F(snapshot).req())

}  // namespace wendro::peer_message
