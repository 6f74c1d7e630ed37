#pragma once
// The Tailscale source of node discovery: this machine's own entry and every online peer of
// the tailnet, each scanned on ports 9000 to 9500 for daemons of this system.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/discovery/environment.hpp"
#include "daemon/discovery/records.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::discovery {

inline constexpr std::uint16_t kTailscaleFirstPort = 9000;
inline constexpr std::uint16_t kTailscaleLastPort = 9500;

// The status from the local API, else from `tailscale status --json`; or the text that says why
// neither answered.
boost::asio::awaitable<std::variant<json::Value, std::string>> read_tailscale_status(const DiscoveryEnvironment& env);

// The hosts the status names, in scanning order: the own entry (address and name) first when it
// has an address, then each online peer by key order.
struct TailscaleHost {
  std::string address;
  std::optional<std::string> name;
  bool operator==(const TailscaleHost&) const = default;
};
struct TailscaleHosts {
  std::optional<TailscaleHost> self;
  std::vector<TailscaleHost> peers;
  bool has_peers = false;  // "Peer" is an object
};
TailscaleHosts tailscale_hosts(const json::Value& status);

boost::asio::awaitable<TailscaleDiscovery> discover_tailscale(const DiscoveryEnvironment& env);
// One candidate per open port of the host, asked who it is.
boost::asio::awaitable<std::vector<DiscoveredNode>> probe_tailscale_host(std::string host,
                                                                        std::optional<std::string> name);

}  // namespace wendro::daemon::discovery
