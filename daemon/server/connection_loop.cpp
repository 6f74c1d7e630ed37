#include "daemon/server/connection_loop.hpp"

#include "util/log/log.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

namespace {

std::string peer_text(const ConnTransport& t) {
  if (!t.peer) return "unknown";
  if (t.peer->is_v6()) return "[" + t.peer->to_string() + "]:" + std::to_string(t.peer_port);
  return t.peer->to_string() + ":" + std::to_string(t.peer_port);
}

}  // namespace

boost::asio::awaitable<void> run_client_connection(std::shared_ptr<ClientConnectionContext> context, net::WebSocket ws,
                                                   ConnTransport transport, PreAuthPermit permit) {
  static const log::Log log("wendro_daemon::server");
  std::string connection_id = Uuid::v4().to_string();
  ClientPeer peer{peer_text(transport)};
  log.info("WebSocket client connected", {log::kv("peer", peer.text)});
  if (!context || !context->authenticate) co_return;
  auto shared = std::make_shared<net::WebSocket>(std::move(ws));
  auto outcome = co_await context->authenticate(*shared, transport, connection_id);
  if (!outcome) co_return;
  {
    // An authenticated connection no longer counts against the pre-authentication limits.
    PreAuthPermit released = std::move(permit);
  }
  auto session = context->session;
  HandshakeOutcome proven = std::move(*outcome);
  co_await serve_client(std::move(session), std::move(shared), std::move(peer), std::move(connection_id), std::move(proven));
}

}  // namespace wendro::daemon::server
