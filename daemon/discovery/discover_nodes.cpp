#include "daemon/discovery/discover_nodes.hpp"

#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "daemon/discovery/sources/docker.hpp"
#include "daemon/discovery/sources/lan.hpp"
#include "daemon/discovery/sources/scans.hpp"
#include "daemon/discovery/task_groups/source_group.hpp"
#include "daemon/discovery/sources/tailscale.hpp"
#include "util/own_strand.hpp"

namespace wendro::daemon::discovery {
namespace asio = boost::asio;

namespace {

// A source as a task of the group: its findings go to `slot`.
template <class T>
asio::awaitable<void> fill(asio::awaitable<T> source, T& slot) {
  slot = co_await std::move(source);
}

asio::awaitable<server_message::DiscoveredNodes> ask_every_source(const DiscoveryServices& services) {
  const std::uint16_t port = services.client_port ? services.client_port() : 0;
  const DiscoveryEnvironment& env = services.env;
  auto addresses = env.private_ipv4s ? env.private_ipv4s() : local_private_ipv4s();
  TailscaleDiscovery tailscale;
  SourceFindings lan, localhost, docker, subnet;
  // One group of the five sources: the first failure cancels the others, and the failure of
  // the earliest source in this order is the one thrown.
  std::vector<asio::awaitable<void>> sources;
  sources.reserve(5);
  sources.push_back(fill(discover_tailscale(env), tailscale));
  sources.push_back(fill(discover_lan(env), lan));
  sources.push_back(fill(discover_localhost(port), localhost));
  sources.push_back(fill(discover_docker(env, port), docker));
  sources.push_back(fill(discover_subnet(port, std::move(addresses)), subnet));
  auto errors = co_await run_until_first_error(std::move(sources));
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
  co_return merge_discovered_nodes(std::move(tailscale), std::move(lan), std::move(localhost), std::move(docker),
                                   std::move(subnet));
}

}  // namespace

asio::awaitable<server_message::DiscoveredNodes> discover_nodes(const DiscoveryServices& services) {
  // The sources run as one parallel group, which must complete on one strand.
  auto ask_every_source_arg = ask_every_source(services);
  co_return co_await on_own_strand(std::move(ask_every_source_arg));
}

void add_discovery_handlers(server::HandlerTable& table, std::shared_ptr<const DiscoveryServices> services) {
  table.on<ClientMessageKind::DiscoverNodes>([services](server::RequestContext) -> asio::awaitable<ServerMessage> {
    auto found = co_await discover_nodes(*services);
    co_return ServerMessage::make(std::move(found));
  });
}

}  // namespace wendro::daemon::discovery
