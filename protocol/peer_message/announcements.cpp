/*
 * Attaches the payloads for node settings, metrics, activity, version and session ownership to the
 * peer message set. The update and the announcement of commands carry the same field, and those of
 * defaults the same four, so a field added to one side of a pair is needed on the other too. Only
 * the defaults are optional.
 */
#include "protocol/peer_message/announcements.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

REC_PEER_PAYLOAD(PeerUpdateNodeCommands, F(commands).req())
REC_PEER_PAYLOAD(PeerNodeCommandsAnnounce, F(commands).req())
REC_PEER_PAYLOAD(PeerUpdateNodeDefaults, F(default_pty_shell).opt(), F(default_session_user).opt(),
                 F(default_agent_dir).opt(), F(agent_workspaces_dir).opt())
REC_PEER_PAYLOAD(PeerNodeDefaultsAnnounce, F(default_pty_shell).opt(), F(default_session_user).opt(),
                 F(default_agent_dir).opt(), F(agent_workspaces_dir).opt())
REC_PEER_PAYLOAD(PeerMetricsAnnounce, F(metrics).req(), F(storage).req())
REC_PEER_PAYLOAD(PeerActivityAnnounce, F(activity).req())
REC_PEER_PAYLOAD(PeerCliVersionAnnounce, F(version).req())
REC_PEER_PAYLOAD(SessionOwnershipAnnounce, F(sessions).req())

}  // namespace wendro::peer_message
