#include "daemon/config/config_derived.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "daemon/logging.hpp"
#include "util/text/unicode.hpp"

namespace wendro::config {
namespace ip = boost::asio::ip;

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::config");
  return l;
}

constexpr std::size_t kStrongTokenChars = 32;

std::optional<ip::address> read_address(std::string_view text) {
  boost::system::error_code ec;
  auto a = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return a;
}

ip::address_v4 mapped_v4(const ip::address_v6& v6) {
  auto b = v6.to_bytes();
  return ip::address_v4(ip::address_v4::bytes_type{b[12], b[13], b[14], b[15]});
}

// Clears the bits below `prefix`.
IpNetwork masked(ip::address a, std::uint8_t prefix) {
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    for (std::size_t i = 0; i < b.size(); ++i) {
      int keep = std::clamp(static_cast<int>(prefix) - static_cast<int>(i) * 8, 0, 8);
      b[i] &= static_cast<unsigned char>(keep == 0 ? 0 : (0xFF << (8 - keep)) & 0xFF);
    }
    return {ip::address_v4(b), prefix};
  }
  auto b = a.to_v6().to_bytes();
  for (std::size_t i = 0; i < b.size(); ++i) {
    int keep = std::clamp(static_cast<int>(prefix) - static_cast<int>(i) * 8, 0, 8);
    b[i] &= static_cast<unsigned char>(keep == 0 ? 0 : (0xFF << (8 - keep)) & 0xFF);
  }
  return {ip::address_v6(b), prefix};
}

}  // namespace

bool IpNetwork::contains(const ip::address& a) const {
  ip::address probe = a;
  if (probe.is_v6() && probe.to_v6().is_v4_mapped()) probe = mapped_v4(probe.to_v6());
  if (probe.is_v4() != address.is_v4()) return false;
  return masked(probe, prefix).address == address;
}

std::optional<IpNetwork> parse_network_entry(std::string_view entry) {
  entry = text::trim_unicode_space(entry);
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    auto addr = read_address(entry.substr(0, slash));
    std::string_view digits = entry.substr(slash + 1);
    unsigned prefix = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (!addr || digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    if (prefix > (addr->is_v4() ? 32u : 128u)) return std::nullopt;
    if (addr->is_v6() && addr->to_v6().is_v4_mapped() && prefix >= 96)
      return masked(mapped_v4(addr->to_v6()), static_cast<std::uint8_t>(prefix - 96));
    return masked(*addr, static_cast<std::uint8_t>(prefix));
  }
  auto addr = read_address(entry);
  if (!addr) return std::nullopt;
  if (addr->is_v4()) return IpNetwork{*addr, 32};
  if (addr->to_v6().is_v4_mapped()) return IpNetwork{mapped_v4(addr->to_v6()), 32};
  return IpNetwork{*addr, 128};
}

std::vector<IpNetwork> parsed_plaintext_networks(const TransportSection& transport) {
  std::vector<IpNetwork> out;
  for (const auto& entry : transport.plaintext_networks)
    if (auto n = parse_network_entry(entry)) out.push_back(*n);
  return out;
}

void warn_invalid_plaintext_networks(const TransportSection& transport) {
  for (const auto& entry : transport.plaintext_networks)
    if (!parse_network_entry(entry))
      log().warn("[transport] plaintext_networks: skipping an entry that is not a CIDR or IP address",
                 {daemon::kv("entry", entry)});
}

std::optional<std::set<Uuid>> configured_id_set(const DaemonConfig& config) {
  if (!config.cluster) return std::nullopt;
  const auto& node_id = config.cluster->node_id;
  if (config.trust_zones && node_id) {
    const TrustZonesConfig& tz = *config.trust_zones;
    if (auto mine = tz.nodes.find(*node_id); mine != tz.nodes.end()) {
      std::set<Uuid> out;
      const TrustZone* zone = nullptr;
      for (const auto& z : tz.zones)
        if (z.id == mine->second) zone = &z;
      if (zone) {
        std::set<Uuid> allowed(zone->controlled_by.begin(), zone->controlled_by.end());
        for (const auto& [node, zone_id] : tz.nodes)
          if (node != *node_id && allowed.contains(zone_id)) out.insert(node);
      }
      return out;
    }
  }
  if (config.cluster->controllers)
    return std::set<Uuid>(config.cluster->controllers->begin(), config.cluster->controllers->end());
  return std::nullopt;
}

std::set<ip::address> peer_exemption_set(const std::vector<std::string>& addresses) {
  std::set<ip::address> out;
  for (std::string_view a : addresses) {
    // "host:port" and "[v6]:port": the part before the port.
    std::string_view host = a;
    if (auto close = a.rfind(']'); a.starts_with('[') && close != std::string_view::npos) {
      host = a.substr(1, close - 1);
    } else if (std::count(a.begin(), a.end(), ':') == 1) {
      host = a.substr(0, a.find(':'));
    }
    if (auto addr = read_address(host)) out.insert(*addr);
  }
  return out;
}

void warn_weak_tokens(const DaemonConfig& config) {
  if (config.token && text::count_code_points(*config.token) < kStrongTokenChars)
    log().warn(fmt::format("the node token is shorter than {} characters and can be guessed offline; remove `token` "
                           "from config.toml to generate a strong one",
                           kStrongTokenChars));
  if (config.cluster && text::count_code_points(config.cluster->cluster_token) < kStrongTokenChars)
    log().warn(fmt::format("the cluster token is shorter than {} characters and can be guessed offline; set a "
                           "generated one on every node",
                           kStrongTokenChars));
}

}  // namespace wendro::config
