#include "daemon/server/ws/connection_loop.hpp"

#include "daemon/core/warn_throttle.hpp"
#include "util/log/log.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

boost::asio::awaitable<void> run_client_connection(std::shared_ptr<ClientConnectionContext> context, net::WebSocket ws,
                                                   ConnTransport transport, PreAuthPermit permit) {
  static const log::Log log("wendro_daemon::server");
  std::string connection_id = Uuid::v4().to_string();
  ClientPeer peer{peer_text(transport)};
  // Any client can open connections as fast as it likes: the line is held back under a flood.
  static WarnThrottle connected;
  connected.info(log, "WebSocket client connected", log::kv("peer", peer.text));
  if (!context || !context->authenticate) co_return;
  auto shared = std::make_shared<net::WebSocket>(std::move(ws));
  auto outcome = co_await context->authenticate(*shared, transport, connection_id);
  if (!outcome) co_return;
  {
    // An authenticated connection no longer counts against the pre-authentication limits.
    PreAuthPermit released = std::move(permit);
  }
  shared->set_max_message(kMaxClientMessageBytes);
  if (context->before_serving) {
    // The sign-in's answer, held for the writer's first frames, goes now: this wait may last.
    if (!context->serving_held || context->serving_held()) (void)co_await shared->stream().send_held();
    co_await context->before_serving();
  }
  auto session = context->session;
  HandshakeOutcome proven = std::move(*outcome);
  co_await serve_client(std::move(session), std::move(shared), std::move(peer), std::move(connection_id), std::move(proven));
}

}  // namespace wendro::daemon::server
