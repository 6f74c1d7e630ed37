#pragma once
// What node discovery's sources find and how their findings become one answer: the identity
// answer of a probed address, each source's candidates and note, and the merge that orders
// the candidates and drops the ones found twice.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/node/discovery.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::discovery {

// What an address answered to GET /identify. Both flags are true when a daemon answered with
// a JSON body (the texts then as it gave them), both false otherwise.
struct IdentityProbe {
  std::optional<std::string> version, name, identity;
  bool reachable = false;
  bool is_wendro_daemon = false;
  bool operator==(const IdentityProbe&) const = default;
};

// A source's candidates and its note for the user (only the LAN source writes one).
struct SourceFindings {
  std::vector<DiscoveredNode> nodes;
  std::optional<std::string> note;
};

struct TailscaleDiscovery {
  std::vector<DiscoveredNode> nodes;
  std::optional<std::string> note;
  std::set<std::uint16_t> self_ports;  // ports where this machine's own daemons answered
};

inline constexpr std::string_view kNothingFoundMessage =
    "No nodes found. Scanned Tailscale, local network (mDNS), localhost ports 9100-9400, and Docker containers.";

// The reader of a parsed identity answer: `version` and `name` when they are non-empty texts,
// `identity` when it is also 64 lower-case hexadecimal characters; always reachable.
IdentityProbe read_probe_answer(const json::Value& answer);

// A candidate from an address, the host's name when the source has one, the probe and the
// source's name.
DiscoveredNode node_from_probe(std::string address, std::optional<std::string> hostname, const IdentityProbe& probe,
                               std::string_view source);

// "tailscale" 0, "lan" 1, "localhost" 2, "docker" 3, "subnet" 4, anything else or none 5.
int source_order(const std::optional<std::string>& source);

// The text before the last ':' (all of it without one), and the text after it read as a port
// ("+" allowed before the digits).
std::string_view address_host(std::string_view address);
std::optional<std::uint16_t> address_port(std::string_view address);

// Candidates ordered best first (daemons, then reachable ones, then by source and host name)
// with each one found twice left out, and the note for the user.
server_message::DiscoveredNodes merge_discovered_nodes(TailscaleDiscovery tailscale, SourceFindings lan,
                                                       SourceFindings localhost, SourceFindings docker,
                                                       SourceFindings subnet);

}  // namespace wendro::daemon::discovery
