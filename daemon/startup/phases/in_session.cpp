// The in-session loopback listener served beside the client port, with its routes.

#include "daemon/startup/phases/steps.hpp"

#include <boost/asio/co_spawn.hpp>

#include "daemon/plugins/registry.hpp"
#include "daemon/server/http/tls/client_port_acceptor.hpp"
#include "daemon/server/http/server.hpp"
#include "daemon/server/serving_threads.hpp"
#include "util/net/address_text.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

void serve_in_session_listener(const asio::any_io_executor& ex, Startup& s,
                               const std::shared_ptr<server::ClientServerHandle>& server,
                               const std::shared_ptr<server::ServingThreads>& serving) {
  if (!s.in_session.listener) return;
  // The same routes for the sessions' own clients: plaintext, every peer on this machine. It
  // stops with the client port (one handle).
  auto in_session_port = std::make_shared<const server::ClientPortAcceptor>(
      server::ClientPortAcceptor{.raw_key = nullptr, .certificate = nullptr, .plaintext_networks = nullptr,
                                 .in_session = true});
  start_log().info("in-session loopback listener serving",
                   {kv("addr", net::endpoint_text(*s.in_session.address))});
  // Plugin programs call back into the daemon here (their API grants name this address).
  if (s.state && s.state->plugins) s.state->plugins->set_plugin_api_address(net::endpoint_text(*s.in_session.address));
  asio::co_spawn(ex,
                 server::serve(std::move(*s.in_session.listener), *s.router, server, {}, serving,
                               std::move(in_session_port)),
                 [](std::exception_ptr, Result<void> r) {
                   if (!r) start_log().warn("in-session loopback listener stopped", {kv("error", r.error().to_string())});
                 });
}

}  // namespace wendro::daemon
