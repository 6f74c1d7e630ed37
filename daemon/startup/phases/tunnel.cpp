// The tunnel at start-up: with `[tunnel] enabled` the endpoint task binds and accepts; otherwise
// a dial-only dialer lets this node still reach other nodes' tunnel endpoints.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cluster/link/inbound/inbound.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/config/derived.hpp"
#include "daemon/server/ws/connection_loop.hpp"
#include "daemon/startup/phases/steps.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/tunnel/endpoint_task.hpp"
#include "daemon/watch_api/pipeline.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

asio::awaitable<Result<void>> serve_tunnel_peer(std::weak_ptr<cluster::ClusterNode> weak,
                                               std::shared_ptr<net::WebSocket> ws, crypto::Key32 remote) {
  auto node = weak.lock();
  if (!node) co_return fail("the cluster node is stopping");
  auto transport = node->transport().shared_from_this();
  co_return co_await cluster::accept_tunnel_peer(transport, std::move(ws), remote);
}

// One watch API request a web relay carried, answered as the watch API answers it over HTTP.
asio::awaitable<std::optional<server::RelayedReply>> serve_relayed_watch(
    std::shared_ptr<const watch_api::WatchServices> watch, server::RelayFrameReader frames, asio::ip::address client) {
  auto reply = co_await watch_api::serve_relayed_watch_request(*watch, frames, client);
  if (!reply) co_return std::nullopt;
  co_return server::RelayedReply{.status = reply->status,
                                 .body = std::move(reply->body),
                                 .signature = std::move(reply->signature),
                                 .retry_after = reply->retry_after};
}

// Keeps the dialer for the run: it goes with the event loop, before the loop's services.
asio::awaitable<void> hold_for_the_run(std::shared_ptr<tunnel::TunnelDialer> dialer) {
  asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  boost::system::error_code ignored;
  co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  (void)dialer;
}

}  // namespace

void start_tunnel(const asio::any_io_executor& main_loop, Startup& s) {
  const auto& section = s.settings().tunnel;
  auto relay = config::tunnel_relay_url(section);
  std::function<void(std::shared_ptr<tunnel::TunnelDialer>)> set_cluster_dialer;
  if (s.cluster_node) {
    set_cluster_dialer = [weak = std::weak_ptr(s.cluster_node)](std::shared_ptr<tunnel::TunnelDialer> dialer) {
      if (auto node = weak.lock()) node->transport().set_tunnel_dialer(std::move(dialer));
    };
  }
  if (!section || !section->enabled) {
    auto dialer = tunnel::TunnelDialer::dial_only(main_loop, s.identity->pair, relay.value_or(""));
    tunnel::publish_tunnel_dialer(dialer);
    if (set_cluster_dialer) set_cluster_dialer(dialer);
    asio::co_spawn(main_loop, hold_for_the_run(std::move(dialer)), asio::detached);
    return;
  }
  auto trusted = std::make_shared<wendro::tunnel::TrustedRelays>();
  for (const auto& id : config::trusted_web_relay_ids(section)) trusted->insert(id);
  auto services = std::make_shared<tunnel::TunnelAcceptServices>();
  services->limiter = s.state->pre_auth;
  services->serve_client = [context = s.client_connections](net::WebSocket ws, server::ConnTransport transport,
                                                            PreAuthPermit permit) {
    return server::run_client_connection(context, std::move(ws), std::move(transport), std::move(permit));
  };
  if (s.state->watch) {
    services->serve_http = [watch = std::shared_ptr<const watch_api::WatchServices>(s.state->watch)](
                               server::RelayFrameReader frames, asio::ip::address client) {
      return serve_relayed_watch(watch, std::move(frames), client);
    };
  }
  if (s.cluster_node) {
    // Weak: the endpoint task outlives the run; the cluster node does not wait for it.
    services->serve_peer = [weak = std::weak_ptr(s.cluster_node)](std::shared_ptr<net::WebSocket> ws,
                                                                  crypto::Key32 remote) {
      return serve_tunnel_peer(weak, std::move(ws), remote);
    };
  }
  tunnel::spawn_tunnel_endpoint(main_loop, {.identity = s.identity->pair,
                                            .relay_url = relay,
                                            .trusted = trusted,
                                            .draining = s.draining,
                                            .services = services,
                                            .set_cluster_dialer = set_cluster_dialer});
}

}  // namespace wendro::daemon
