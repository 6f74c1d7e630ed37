#include "daemon/discovery/discover_nodes.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "daemon/discovery/docker_source.hpp"
#include "daemon/discovery/lan_source.hpp"
#include "daemon/discovery/scan_sources.hpp"
#include "daemon/discovery/tailscale_source.hpp"
#include "util/own_strand.hpp"

namespace wendro::daemon::discovery {
namespace asio = boost::asio;

namespace {

asio::awaitable<server_message::DiscoveredNodes> ask_every_source(const DiscoveryServices& services) {
  using namespace asio::experimental::awaitable_operators;
  const std::uint16_t port = services.client_port ? services.client_port() : 0;
  const DiscoveryEnvironment& env = services.env;
  auto addresses = env.private_ipv4s ? env.private_ipv4s() : local_private_ipv4s();
  auto [tailscale, lan, localhost, docker, subnet] =
      co_await (discover_tailscale(env) && discover_lan(env) && discover_localhost(port) &&
                discover_docker(env, port) && discover_subnet(port, std::move(addresses)));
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
