#pragma once
// The local-network source of node discovery: the announcements of daemons on the LAN by mDNS,
// browsed for three seconds, merged per node and asked who they are.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/discovery/environment.hpp"
#include "daemon/discovery/records.hpp"
#include "daemon/mdns/mdns_browse.hpp"

namespace wendro::daemon::discovery {

// One thing to probe: "ip:port" texts in byte order without repeats (never empty), and the
// announcing node's id when its TXT record carried one.
struct LanNodeCandidate {
  std::vector<std::string> addresses;
  std::optional<std::string> node_id;
  bool operator==(const LanNodeCandidate&) const = default;
};

std::optional<LanNodeCandidate> lan_node_candidate(const mdns::ResolvedService& service);
// Targets of one node id become one (keyed targets first, in the order their id was first
// met); an unkeyed target keeps only addresses no earlier target had, and goes when none is left.
std::vector<LanNodeCandidate> merge_lan_candidates(std::vector<LanNodeCandidate> targets);

// The announcements that arrive before the deadline, one record per announced service with
// the addresses of all its resolutions.
boost::asio::awaitable<std::vector<mdns::ResolvedService>> collect_resolved_services(
    std::shared_ptr<mdns::BrowseEvents> events, Clock::SteadyTime deadline, Clock& clock = Clock::real());

// The first address that answers, or the last one tried.
struct LanProbe {
  std::string address;
  IdentityProbe probe;
};
boost::asio::awaitable<LanProbe> probe_lan_target(LanNodeCandidate target);

boost::asio::awaitable<SourceFindings> discover_lan(const DiscoveryEnvironment& env);

}  // namespace wendro::daemon::discovery
