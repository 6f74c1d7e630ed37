#include "daemon/session_control/claim_routing.hpp"

#include "daemon/server/dispatch/forward/session.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_control/handler_log.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_control {

namespace asio = boost::asio;
namespace cm = client_message;

namespace {

ClientMessage travelling_claim(const ClaimRequest& r) {
  return ClientMessage::make(cm::ClaimSession{.session_id = r.session_id,
                                              .client_name = r.client_name,
                                              .connection_id = r.connection_id,
                                              .reclaim_connection_ids = r.reclaim_connection_ids,
                                              .force = r.force,
                                              .holder = r.holder});
}

void log_retry(std::string_view line, const ClaimRequest& request, int attempt, int attempts) {
  if (attempt + 1 >= attempts) return;
  handler_log().debug(line, {kv("session_id", request.session_id.to_string()), kv("attempt", attempt + 1),
                             kv("max_attempts", attempts)});
}

}  // namespace

asio::awaitable<std::vector<ServerMessage>> route_client_claim(const ControlServices& services, ClaimRequest request) {
  auto* cluster = services.owner_routing.cluster.get();
  const int attempts = cluster ? kClaimAttemptsInCluster : 1;
  const ClientMessage travelling = travelling_claim(request);
  std::string pending;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) co_await cluster->clock().wait_for(kClaimRetryPause);
    // Only the node that runs the session decides its claim: that is the claim its input is
    // checked against.
    if (cluster && !services.sessions->session_is_live(request.session_id)) {
      auto forwarded = co_await server::forward_to_session_owner(services.owner_routing, travelling, request.session_id);
      if (forwarded) co_return std::move(*forwarded);
      pending = "session owner is not known yet";
      log_retry("claim_session: local session is a replicated mirror, retrying for owner routing", request, attempt, attempts);
      continue;
    }
    if (!services.sessions->find_session(request.session_id)) {
      pending = "session not found: " + request.session_id.to_string();
      log_retry("claim_session: session not found yet, retrying", request, attempt, attempts);
      continue;
    }
    co_return claim_session(*services.sessions, request);
  }
  if (cluster) {
    auto probed = co_await server::probe_peers_for_session_owner(cluster, travelling, request.session_id);
    if (probed && !server::replies_refuse_session(*probed)) co_return std::move(*probed);
  }
  co_return std::vector<ServerMessage>{server::error_reply("failed to claim session: " + pending)};
}

std::vector<ServerMessage> serve_forwarded_claim(SessionManager& sessions, const ClaimRequest& request) {
  if (!sessions.session_is_live(request.session_id))
    return {ServerMessage::make(server_message::SessionUnknown{request.session_id})};
  return claim_session(sessions, request);
}

}  // namespace wendro::daemon::session_control
