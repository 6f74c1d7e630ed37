#include "daemon/discovery/discover_nodes.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/discovery/docker_source.hpp"
#include "daemon/discovery/lan_source.hpp"
#include "daemon/discovery/scan_sources.hpp"
#include "daemon/discovery/tailscale_source.hpp"
#include "util/own_strand.hpp"

namespace wendro::daemon::discovery {
namespace asio = boost::asio;

namespace {

asio::awaitable<server_message::DiscoveredNodes> ask_every_source(const DiscoveryServices& services) {
  namespace experimental = asio::experimental;
  const std::uint16_t port = services.client_port ? services.client_port() : 0;
  const DiscoveryEnvironment& env = services.env;
  auto addresses = env.private_ipv4s ? env.private_ipv4s() : local_private_ipv4s();
  auto ex = co_await asio::this_coro::executor;
  // One group of the five sources: the first failure cancels the others, and the failure of
  // the earliest source in this order is the one thrown.
  auto [order, tailscale_error, tailscale, lan_error, lan, localhost_error, localhost, docker_error, docker,
        subnet_error, subnet] =
      co_await experimental::make_parallel_group(
          asio::co_spawn(ex, discover_tailscale(env), asio::deferred), asio::co_spawn(ex, discover_lan(env), asio::deferred),
          asio::co_spawn(ex, discover_localhost(port), asio::deferred),
          asio::co_spawn(ex, discover_docker(env, port), asio::deferred),
          asio::co_spawn(ex, discover_subnet(port, std::move(addresses)), asio::deferred))
          .async_wait(experimental::wait_for_one_error(), asio::use_awaitable);
  for (const auto& error : {tailscale_error, lan_error, localhost_error, docker_error, subnet_error})
    if (error) std::rethrow_exception(error);
  co_return merge_discovered_nodes(std::move(tailscale), std::move(lan), std::move(localhost), std::move(docker),
                                   std::move(subnet));
}

}  // namespace

asio::awaitable<server_message::DiscoveredNodes> discover_nodes(const DiscoveryServices& services) {
  // The sources run as one parallel group, which must complete on one strand.
  co_return co_await on_own_strand(ask_every_source(services));
}

void add_discovery_handlers(server::HandlerTable& table, std::shared_ptr<const DiscoveryServices> services) {
  table.on<ClientMessageKind::DiscoverNodes>([services](server::RequestContext) -> asio::awaitable<ServerMessage> {
    auto found = co_await discover_nodes(*services);
    co_return ServerMessage::make(std::move(found));
  });
}

}  // namespace wendro::daemon::discovery
