#include "daemon/server/connection_loop.hpp"

namespace wendro::daemon::server {

// Until the connection loop is built: the connection stays open, unauthenticated, reading and
// dropping what the client sends, until it closes.
boost::asio::awaitable<void> run_client_connection(std::shared_ptr<ClientConnectionContext>, net::WebSocket ws,
                                                   ConnTransport, PreAuthPermit permit) {
  while (true) {
    auto [ec, message] = co_await ws.read();
    if (ec) break;
  }
  (void)permit;
}

}  // namespace wendro::daemon::server
