/*
 * Binds the endpoint in a retry loop, then accepts connections until the endpoint yields no more,
 * starting a coroutine for each. The cluster gets a dial-only dialer before the first bind
 * attempt, so it can open streams while binding still fails; the dialer over the bound endpoint
 * replaces it later. The coroutine's own frame holds the settings, the endpoint and both dialers,
 * so ending the task lets go of them.
 */
#include "daemon/tunnel/endpoint_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tunnel/endpoint.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::tunnel {
namespace asio = boost::asio;
using log::kv;
using log::Log;

namespace {

constexpr std::chrono::seconds kLastRetry{300};

const Log& logger() {
  static const Log log("wendro_daemon::tunnel");
  return log;
}

}  // namespace

asio::awaitable<void> run_tunnel_endpoint(asio::any_io_executor executor, TunnelEndpointSettings settings) {
  const std::string relay_text = settings.relay_url.value_or("");
  // The cluster holds its dialer weakly: this task keeps the one it hands over.
  std::shared_ptr<TunnelDialer> dial_only_until_bound;
  if (settings.set_cluster_dialer) {
    dial_only_until_bound = TunnelDialer::dial_only(executor, settings.identity, relay_text);
    settings.set_cluster_dialer(dial_only_until_bound);
  }
  std::shared_ptr<wendro::tunnel::Endpoint> endpoint;
  auto retry = settings.first_retry;
  for (;;) {
    auto bound = wendro::tunnel::bind_tunnel_endpoint(executor, settings.identity, settings.relay_url, true);
    if (bound) {
      endpoint = *bound;
      break;
    }
    logger().warn("failed to bind Wendro Tunnel endpoint - will retry",
                  {kv("error", bound.error().message()), kv("retry_in_secs", std::to_string(retry.count()))});
    asio::steady_timer timer(executor, retry);
    co_await timer.async_wait(asio::use_awaitable);
    // Starting from 15 s the waits are 15, 30, 60, 120, 240 and then 300 s, as 480 is cut to the
    // limit.
    retry = std::min(retry * 2, kLastRetry);
  }
  logger().info("Wendro Tunnel endpoint bound",
                {kv("endpoint_id", identity::public_key_hex(settings.identity)), kv("relay", relay_text)});
  // This task holds the published dialer for as long as it runs.
  auto published = TunnelDialer::with_endpoint(executor, endpoint, relay_text);
  publish_tunnel_dialer(published);
  if (settings.set_cluster_dialer) settings.set_cluster_dialer(published);
  // Dropped only after the cluster has the new dialer: an earlier reset could leave its weak
  // reference with nothing behind it.
  dial_only_until_bound.reset();

  for (;;) {
    auto incoming = co_await endpoint->accept();
    if (!incoming) {
      logger().info("tunnel accept loop ended");
      co_return;
    }
    // The flag is optional and read anew for each connection. A refusal does not end the loop, so
    // later connections are refused too instead of being left waiting.
    if (settings.draining && settings.draining->load()) {
      logger().info("rejecting tunnel connection - daemon is draining");
      incoming->refuse();
      continue;
    }
    // Detached, so a slow handshake does not hold up the next accept.
    asio::co_spawn(executor,
                   accept_tunnel_connection(executor, std::move(incoming), settings.trusted, settings.services),
                   asio::detached);
  }
}

void spawn_tunnel_endpoint(asio::any_io_executor executor, TunnelEndpointSettings settings) {
  asio::co_spawn(executor, run_tunnel_endpoint(executor, std::move(settings)), asio::detached);
}

}  // namespace wendro::daemon::tunnel
