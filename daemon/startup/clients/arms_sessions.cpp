/*
 * Turns session records and claim changes into the messages a client connection is sent. Each
 * builder hands its channel, the caller's rules and a conversion to the shared broadcast arm; a
 * conversion yields exactly one message per event.
 */
#include "daemon/startup/clients/arm_kinds.hpp"

#include <utility>
#include <vector>

#include "protocol/server_message/sessions.hpp"
#include "util/log/log.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon {

namespace {

std::vector<ServerMessage> one(ServerMessage m) {
  std::vector<ServerMessage> out;
  out.push_back(std::move(m));
  return out;
}

}  // namespace

server::BroadcastArm session_created_arm(Broadcast<SessionInfo> channel, server::ArmRules rules) {
  return server::broadcast_arm<SessionInfo>(std::move(channel), std::move(rules), [](const SessionInfo& info) {
    // Logged at conversion, before the message is built, so the line does not show that a send
    // succeeded.
    static const log::Log log("wendro_daemon::server");
    log.info("ws: broadcasting SessionCreated to client", {log::kv("session_id", info.id.to_string())});
    return one(ServerMessage::make(server_message::SessionCreated{info}));
  });
}

server::BroadcastArm session_updated_arm(Broadcast<SessionInfo> channel, server::ArmRules rules) {
  return server::broadcast_arm<SessionInfo>(std::move(channel), std::move(rules), [](const SessionInfo& info) {
    return one(ServerMessage::make(server_message::SessionUpdated{info}));
  });
}

server::BroadcastArm session_claimed_arm(Broadcast<session::ClaimChange> channel, server::ArmRules rules) {
  // The message is filled by position, so these four values must keep the order in which
  // SessionClaimed declares its fields.
  return server::broadcast_arm<session::ClaimChange>(std::move(channel), std::move(rules), [](const session::ClaimChange& claim) {
    return one(ServerMessage::make(
        server_message::SessionClaimed{claim.session_id, claim.claimed_by, claim.claim_id, claim.claim_holder}));
  });
}

}  // namespace wendro::daemon
