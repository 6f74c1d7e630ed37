#include "daemon/startup/connection_arms.hpp"

#include "protocol/server_message/sessions.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon {

namespace {

using server::ArmRules;
using server::broadcast_arm;

std::vector<ServerMessage> one(ServerMessage m) {
  std::vector<ServerMessage> out;
  out.push_back(std::move(m));
  return out;
}

}  // namespace

std::vector<server::BroadcastArm> connection_arms(const ServerState& state) {
  std::vector<server::BroadcastArm> arms;
  // A node without a cluster owns every session it lists, so the records go out as they are.
  if (state.broadcasts) {
    arms.push_back(broadcast_arm<SessionInfo>(
        state.broadcasts->session_created, ArmRules{.lag_text = "session_created broadcast lagged"},
        [](const SessionInfo& info) {
          static const log::Log log("wendro_daemon::server");
          log.info("ws: broadcasting SessionCreated to client", {log::kv("session_id", info.id.to_string())});
          return one(ServerMessage::make(server_message::SessionCreated{info}));
        }));
  }
  if (state.sessions) {
    arms.push_back(broadcast_arm<SessionInfo>(
        state.sessions->updates(), ArmRules{.lag_text = "session_resized broadcast lagged"},
        [](const SessionInfo& info) { return one(ServerMessage::make(server_message::SessionUpdated{info})); }));
    arms.push_back(broadcast_arm<session::ClaimChange>(
        state.sessions->claims(), ArmRules{.lag_text = "session_claimed broadcast lagged"},
        [](const session::ClaimChange& claim) {
          return one(ServerMessage::make(
              server_message::SessionClaimed{claim.session_id, claim.claimed_by, claim.claim_id, claim.claim_holder}));
        }));
  }
  return arms;
}

}  // namespace wendro::daemon
