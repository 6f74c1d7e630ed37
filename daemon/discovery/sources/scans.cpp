#include "daemon/discovery/sources/scans.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "daemon/discovery/probes.hpp"
#include "daemon/discovery/task_groups/task_group.hpp"

namespace wendro::daemon::discovery {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::address_v4;

namespace {

constexpr auto kLocalhostProbeLimit = 500ms;
constexpr auto kSubnetProbeLimit = 300ms;

// The candidates in the order their tasks finished; the first task that threw ends the list
// there.
SourceFindings in_finish_order(TaskResults<std::optional<DiscoveredNode>> results) {
  SourceFindings findings;
  for (std::size_t i : results.finish_order) {
    auto& result = results.by_start[i];
    if (!result) break;
    if (*result) findings.nodes.push_back(std::move(**result));
  }
  return findings;
}

}  // namespace

bool is_private_ipv4(const address_v4& address) {
  const auto b = address.to_bytes();
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
}

std::vector<address_v4> local_private_ipv4s() {
  std::vector<address_v4> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (auto* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    address_v4 a(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
    if (is_private_ipv4(a) && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  ::freeifaddrs(list);
  return out;
}

asio::awaitable<std::optional<DiscoveredNode>> probe_localhost_port(std::string address) {
  const bool open = co_await probe_tcp_port(address, kLocalhostProbeLimit);
  if (!open) co_return std::nullopt;
  auto probe = co_await probe_daemon_identity(address);
  co_return node_from_probe(std::move(address), std::nullopt, probe, "localhost");
}

asio::awaitable<SourceFindings> discover_localhost(std::uint16_t client_port) {
  std::vector<asio::awaitable<std::optional<DiscoveredNode>>> tasks;
  for (unsigned port = kLocalhostFirstPort; port <= kLocalhostLastPort; ++port)
    if (port != client_port) tasks.push_back(probe_localhost_port(fmt::format("127.0.0.1:{}", port)));
  auto results = co_await run_all(std::move(tasks));
  co_return in_finish_order(std::move(results));
}

asio::awaitable<std::optional<DiscoveredNode>> probe_subnet_host(std::string address, std::string source,
                                                                address_v4 host) {
  const bool open = co_await probe_tcp_port(address, kSubnetProbeLimit);
  if (!open) co_return std::nullopt;
  auto probe = co_await probe_daemon_identity(address);
  co_return node_from_probe(std::move(address), host.to_string(), probe, source);
}

asio::awaitable<SourceFindings> discover_subnet(std::uint16_t client_port, std::vector<address_v4> addresses) {
  // The first address of each /24 stands for its network.
  std::vector<address_v4> networks;
  for (const auto& a : addresses) {
    const auto b = a.to_bytes();
    bool known = std::any_of(networks.begin(), networks.end(), [&](const address_v4& n) {
      const auto nb = n.to_bytes();
      return nb[0] == b[0] && nb[1] == b[1] && nb[2] == b[2];
    });
    if (!known) networks.push_back(a);
  }
  std::vector<asio::awaitable<std::optional<DiscoveredNode>>> tasks;
  for (const auto& own : networks) {
    auto bytes = own.to_bytes();
    const std::string source = bytes[0] == 172 ? "subnet" : "lan";
    for (unsigned h = 1; h <= 254; ++h) {
      if (h == bytes[3]) continue;
      address_v4 host(std::array<unsigned char, 4>{bytes[0], bytes[1], bytes[2], static_cast<unsigned char>(h)});
      tasks.push_back(probe_subnet_host(fmt::format("{}:{}", host.to_string(), client_port), source, host));
    }
  }
  auto results = co_await run_all(std::move(tasks));
  co_return in_finish_order(std::move(results));
}

}  // namespace wendro::daemon::discovery
