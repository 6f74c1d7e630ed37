#include "daemon/session_control/claims.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_control/handler_log.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_control {

namespace {

const Log& crud_log() {
  static const Log log("wendro_daemon::session::crud");
  return log;
}

}  // namespace

Result<ClaimDecision> decide_claim(SessionManager& sessions, const ClaimRequest& request,
                                   std::chrono::steady_clock::time_point now) {
  auto session = sessions.find_session(request.session_id);
  if (!session) return failf("session not found: {}", request.session_id.to_string());
  const auto id_text = request.session_id.to_string();
  auto decision = session->with_state([&](session::SessionState& st) {
    const auto& holder = st.claim_connection;
    const bool same = holder && (*holder == request.connection_id ||
                                 std::ranges::find(request.reclaim_connection_ids, *holder) !=
                                     request.reclaim_connection_ids.end());
    if (holder && !same && !request.force) {
      const bool orphaned = !st.claimed_at || *st.claimed_at <= now;
      if (!orphaned) return ClaimDecision{.granted = false, .info = st.info};
      crud_log().info("claim_session: taking over orphaned claim",
                      {kv("session_id", id_text), kv("previous_holder", *holder), kv("new_holder", request.connection_id)});
    }
    if (request.force)
      st.claimed_at = now + kForcedClaimLease;
    else if (!same)
      st.claimed_at = now + kAutomaticClaimLease;
    st.claim_connection = request.connection_id;
    st.claim_client = request.client_name;
    st.info.claim_id = request.connection_id;
    st.info.claimed_by = request.client_name;
    st.info.claim_holder = request.holder;
    st.info.last_active = Timestamp::now();
    return ClaimDecision{.granted = true, .info = st.info};
  });
  if (decision.granted) {
    sessions.claims().send({.session_id = request.session_id,
                            .claimed_by = request.client_name,
                            .claim_id = request.connection_id,
                            .claim_holder = request.holder});
    if (sessions.cluster()) sessions.announce_session_updated(*session);
  }
  return decision;
}

std::vector<ServerMessage> claim_session(SessionManager& sessions, const ClaimRequest& request) {
  const auto id_text = request.session_id.to_string();
  const std::string name = request.client_name.value_or("");
  handler_log().debug("claim_session: received request", {kv("session_id", id_text), kv("client_name", name)});
  auto decided = decide_claim(sessions, request, wendro::Clock::real().now_steady());
  if (!decided) return {server::error_reply("failed to claim session: " + decided.error().to_string())};
  if (decided->granted) {
    handler_log().info("claim_session: session claimed successfully", {kv("session_id", id_text), kv("client_name", name)});
  } else {
    handler_log().debug("claim_session: refusing automatic claim; another connection holds the session",
                        {kv("session_id", id_text), kv("client_name", name),
                         kv("holder", decided->info.claim_id.value_or(""))});
  }
  return {ServerMessage::make(server_message::SessionUpdated{std::move(decided->info)})};
}

std::vector<ServerMessage> shape_claim_replies(const Uuid& session_id, const std::string& connection_id,
                                               std::vector<ServerMessage> replies) {
  std::vector<ServerMessage> out;
  out.reserve(replies.size() + 1);
  bool seen = false, granted = false;
  std::optional<std::string> error;
  for (auto& reply : replies) {
    if (const auto* e = reply.get<server_message::Error>()) {
      error = e->message;
      continue;
    }
    if (const auto* u = reply.get<server_message::SessionUpdated>(); u && u->session.id == session_id) {
      seen = true;
      granted = u->session.claim_id == connection_id;
    } else if (const auto* unknown = reply.get<server_message::SessionUnknown>(); unknown && !error) {
      error = fmt::format("session {} not found", unknown->session_id.to_string());
    }
    out.push_back(std::move(reply));
  }
  server_message::ClaimResult result{.session_id = session_id, .granted = granted};
  if (!seen) result.error = error.value_or("the session owner did not answer");
  out.push_back(ServerMessage::make(std::move(result)));
  return out;
}

}  // namespace wendro::daemon::session_control
