#include "daemon/discovery/records.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "util/identity/node_identity.hpp"

namespace wendro::daemon::discovery {
namespace {

std::optional<std::string> non_empty_text(const json::Value& answer, std::string_view key) {
  if (!answer.is_object()) return std::nullopt;
  const json::Value* v = answer.find(key);
  if (!v || !v->is_string() || v->as_string().empty()) return std::nullopt;
  return v->as_string();
}

// Absent names first, then byte order (a prefix before the longer text).
bool hostname_less(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && b;
  return *a < *b;
}

}  // namespace

IdentityProbe read_probe_answer(const json::Value& answer) {
  IdentityProbe probe{.version = non_empty_text(answer, "version"),
                      .name = non_empty_text(answer, "name"),
                      .identity = non_empty_text(answer, "identity"),
                      .reachable = true,
                      .is_wendro_daemon = true};
  // The text form of an identity is lower case: anything else is not one.
  if (probe.identity && (!identity::parse_identity_hex(*probe.identity) ||
                         std::any_of(probe.identity->begin(), probe.identity->end(), [](char c) { return c >= 'A' && c <= 'F'; })))
    probe.identity.reset();
  return probe;
}

DiscoveredNode node_from_probe(std::string address, std::optional<std::string> hostname, const IdentityProbe& probe,
                               std::string_view source) {
  return DiscoveredNode{.address = std::move(address),
                        .hostname = std::move(hostname),
                        .reachable = probe.reachable,
                        .is_wendro_daemon = probe.is_wendro_daemon,
                        .daemon_version = probe.version,
                        .display_name = probe.name,
                        .identity = probe.identity,
                        .source = std::string(source)};
}

int source_order(const std::optional<std::string>& source) {
  if (!source) return 5;
  constexpr std::string_view kOrder[] = {"tailscale", "lan", "localhost", "docker", "subnet"};
  for (int i = 0; i < 5; ++i)
    if (*source == kOrder[i]) return i;
  return 5;
}

std::string_view address_host(std::string_view address) {
  auto colon = address.rfind(':');
  return colon == std::string_view::npos ? address : address.substr(0, colon);
}

std::optional<std::uint16_t> address_port(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = address.substr(colon + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return port;
}

server_message::DiscoveredNodes merge_discovered_nodes(TailscaleDiscovery tailscale, SourceFindings lan,
                                                       SourceFindings localhost, SourceFindings docker,
                                                       SourceFindings subnet) {
  std::vector<DiscoveredNode> nodes = std::move(tailscale.nodes);

  // LAN candidates on a host Tailscale already found are the same machines: hosts compare, ports
  // do not.
  std::unordered_set<std::string> tailscale_hosts;
  for (const auto& n : nodes) tailscale_hosts.emplace(address_host(n.address));
  for (auto& n : lan.nodes)
    if (!tailscale_hosts.contains(std::string(address_host(n.address)))) nodes.push_back(std::move(n));

  // A localhost daemon on a port another source (or this machine's own Tailscale scan) has
  // already seen is that daemon again.
  std::unordered_set<std::uint16_t> ports(tailscale.self_ports.begin(), tailscale.self_ports.end());
  for (const auto& n : nodes)
    if (auto port = address_port(n.address)) ports.insert(*port);
  for (auto& n : localhost.nodes)
    if (!ports.contains(address_port(n.address).value_or(0))) nodes.push_back(std::move(n));

  // Docker, then the subnet scan, by exact address; each set is built before its step, so two
  // containers at one address both stay.
  for (auto* later : {&docker.nodes, &subnet.nodes}) {
    std::unordered_set<std::string> addresses;
    for (const auto& n : nodes) addresses.insert(n.address);
    for (auto& n : *later)
      if (!addresses.contains(n.address)) nodes.push_back(std::move(n));
  }

  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const DiscoveredNode& a, const DiscoveredNode& b) { return source_order(a.source) < source_order(b.source); });

  // One candidate per display name: the first, which the sort made the best source's.
  std::unordered_set<std::string> names;
  std::erase_if(nodes, [&](const DiscoveredNode& n) {
    if (!n.display_name || n.display_name->empty()) return false;
    return !names.insert(*n.display_name).second;
  });

  std::stable_sort(nodes.begin(), nodes.end(), [](const DiscoveredNode& a, const DiscoveredNode& b) {
    if (a.is_wendro_daemon != b.is_wendro_daemon) return a.is_wendro_daemon;
    if (a.reachable != b.reachable) return a.reachable;
    if (int sa = source_order(a.source), sb = source_order(b.source); sa != sb) return sa < sb;
    return hostname_less(a.hostname, b.hostname);
  });

  std::optional<std::string> message;
  if (tailscale.note && lan.note)
    message = *tailscale.note + "; " + *lan.note;
  else if (tailscale.note)
    message = tailscale.note;
  else if (lan.note)
    message = lan.note;
  else if (nodes.empty())
    message = std::string(kNothingFoundMessage);
  return server_message::DiscoveredNodes{.nodes = std::move(nodes), .message = std::move(message)};
}

}  // namespace wendro::daemon::discovery
