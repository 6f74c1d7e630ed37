#include "daemon/config/derived.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "daemon/config/bind_address.hpp"
#include "daemon/core/logging.hpp"
#include "util/crypto/hex.hpp"
#include "util/net/address_text.hpp"
#include "util/platform/host.hpp"
#include "util/text/ascii.hpp"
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
  const ip::address probe = net::unmapped(a);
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
      return masked(net::unmapped(*addr), static_cast<std::uint8_t>(prefix - 96));
    return masked(*addr, static_cast<std::uint8_t>(prefix));
  }
  auto addr = read_address(entry);
  if (!addr) return std::nullopt;
  if (addr->is_v4()) return IpNetwork{*addr, 32};
  if (addr->to_v6().is_v4_mapped()) return IpNetwork{net::unmapped(*addr), 32};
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

namespace {

bool is_port(std::string_view digits) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return !digits.empty() && ec == std::errc{} && end == digits.data() + digits.size() && port <= 65535;
}

// The IP address of "v4:port" or "[v6]:port"; none for anything else.
std::optional<ip::address> socket_address_ip(std::string_view a) {
  if (a.starts_with('[')) {
    auto close = a.find("]:");
    if (close == std::string_view::npos || !is_port(a.substr(close + 2))) return std::nullopt;
    auto addr = read_address(a.substr(1, close - 1));
    if (!addr || !addr->is_v6()) return std::nullopt;
    return addr;
  }
  auto colon = a.find(':');
  if (colon == std::string_view::npos || a.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  if (!is_port(a.substr(colon + 1))) return std::nullopt;
  auto addr = read_address(a.substr(0, colon));
  if (!addr || !addr->is_v4()) return std::nullopt;
  return addr;
}

}  // namespace

std::set<ip::address> peer_exemption_set(const std::vector<std::string>& addresses) {
  std::set<ip::address> out;
  for (std::string_view a : addresses) {
    if (auto addr = socket_address_ip(a)) {
      out.insert(*addr);
      continue;
    }
    // Not a socket address: a bare address, perhaps in brackets.
    std::string_view host = a;
    while (host.starts_with('[')) host.remove_prefix(1);
    while (host.ends_with(']')) host.remove_suffix(1);
    if (auto addr = read_address(host)) out.insert(*addr);
  }
  return out;
}

namespace {

// The product's relay service and its web relay identity: deployment values.
constexpr std::string_view kDefaultRelayUrl = "https://relay.wendro.dev:8443";
constexpr std::string_view kDefaultWebRelayId = "5c3a0a7d3f7e4b1d9a2c6e8f0b4d7a1c3e5f7092b4d6f8a1c3e5f7092b4d6f8a";

bool blank(std::string_view s) { return text::trim_unicode_space(s).empty(); }

std::optional<EndpointId> base32_endpoint(std::string_view t) {
  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz234567";
  if (t.size() != 52) return std::nullopt;
  EndpointId out{};
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t n = 0;
  for (char c : t) {
    auto v = alphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      if (n < out.size()) out[n++] = static_cast<std::uint8_t>((acc >> bits) & 0xFF);
    }
  }
  if (n != out.size() || (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string relay_url_or_default(const std::optional<TunnelSection>& tunnel) {
  return tunnel_relay_url(tunnel).value_or(std::string(kDefaultRelayUrl));
}

Result<EndpointId> parse_endpoint_id(std::string_view text) {
  if (auto hex = crypto::parse_hex32(text)) return *hex;
  if (auto b32 = base32_endpoint(text)) return *b32;
  return fail("expected 64 hexadecimal characters or the base32 form of 32 bytes");
}

std::set<EndpointId> default_trusted_relays() {
  std::set<EndpointId> out;
  if (auto id = parse_endpoint_id(kDefaultWebRelayId)) out.insert(*id);
  return out;
}

std::set<EndpointId> parse_trusted_web_relays(const std::vector<std::string>& entries) {
  std::set<EndpointId> out;
  for (const auto& entry : entries) {
    const std::string t = text::ascii_lower(text::trim_unicode_space(entry));
    auto id = parse_endpoint_id(t);
    if (!id) {
      log().warn("[tunnel] trusted_web_relays: skipping an entry that is not an endpoint id",
                 {daemon::kv("entry", entry), daemon::kv("error", id.error().to_string())});
      continue;
    }
    out.insert(*id);
  }
  return out;
}

std::optional<std::string> tunnel_relay_url(const std::optional<TunnelSection>& tunnel) {
  if (!tunnel || !tunnel->relay_url || blank(*tunnel->relay_url)) return std::nullopt;
  return *tunnel->relay_url;
}

std::set<EndpointId> trusted_web_relay_ids(const std::optional<TunnelSection>& tunnel) {
  if (!tunnel || !tunnel->trusted_web_relays) return default_trusted_relays();
  return parse_trusted_web_relays(*tunnel->trusted_web_relays);
}

std::optional<std::string> configured_openrouter_api_key(const DaemonConfig& config) {
  if (auto it = config.env.find("OPENROUTER_API_KEY"); it != config.env.end() && !blank(it->second)) return it->second;
  if (const char* v = std::getenv("OPENROUTER_API_KEY"); v && !blank(v)) return std::string(v);
  return std::nullopt;
}

std::optional<TrustZone> local_trust_zone(const DaemonConfig& config) {
  if (!config.cluster || !config.cluster->node_id || !config.trust_zones) return std::nullopt;
  auto it = config.trust_zones->nodes.find(*config.cluster->node_id);
  if (it == config.trust_zones->nodes.end()) return std::nullopt;
  for (const auto& z : config.trust_zones->zones)
    if (z.id == it->second) return z;
  return std::nullopt;
}

bool vault_excludes_this_node(const DaemonConfig& config) {
  const std::string me = config.cluster && config.cluster->node_id ? config.cluster->node_id->to_string() : std::string();
  for (const auto& v : config.vaults)
    if (!v.nodes.empty() && std::find(v.nodes.begin(), v.nodes.end(), me) == v.nodes.end()) return true;
  return false;
}

const VaultSection* vault_blocking_peer(const DaemonConfig& config, std::string_view peer, std::string_view self) {
  for (const auto& v : config.vaults) {
    if (v.nodes.empty()) continue;
    const bool names_peer = std::find(v.nodes.begin(), v.nodes.end(), peer) != v.nodes.end();
    const bool names_self = std::find(v.nodes.begin(), v.nodes.end(), self) != v.nodes.end();
    if (names_peer && !names_self) return &v;
  }
  return nullptr;
}

bool node_has_restrictions(const DaemonConfig& config) {
  return vault_excludes_this_node(config) || configured_id_set(config).has_value();
}

Result<ClusterSettings> cluster_settings_from_config(const ClusterSection& cluster, const std::optional<std::string>& fallback) {
  if (!cluster.node_id) return fail("cluster node_id missing - config may be corrupt");
  ClusterSettings s{*cluster.node_id,  cluster.peer_port, cluster.peers, cluster.members,
                        cluster.advertise_addresses, cluster.peer_nodes, cluster.display_name};
  if (!s.display_name) s.display_name = fallback;
  if (!s.display_name) {
    if (auto host = platform::read_host_identity().hostname; host && !host->empty()) s.display_name = std::move(*host);
  }
  return s;
}

Result<ip::tcp::endpoint> client_listen_addr(const DaemonConfig& config) {
  auto a = parse_bind_address(config.bind);
  if (!a) return std::unexpected(a.error());
  return ip::tcp::endpoint(*a, config.port);
}

Result<ip::tcp::endpoint> peer_listen_addr(const DaemonConfig& config, std::uint16_t peer_port) {
  auto a = parse_bind_address(config.bind);
  if (!a) return std::unexpected(a.error());
  return ip::tcp::endpoint(*a, peer_port);
}

bool bind_is_loopback(const DaemonConfig& config) {
  auto a = parse_bind_address(config.bind);
  return a && a->is_loopback();
}

ModelsSection models_settings_or_default(const DaemonConfig& config) { return config.models.value_or(ModelsSection{}); }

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

std::optional<std::string> explicit_or_fallback(std::optional<std::string> explicit_text,
                                                std::optional<std::string> fallback) {
  if (!explicit_text) return fallback;
  if (text::trim_unicode_space(*explicit_text).empty()) return std::nullopt;
  return explicit_text;
}

}  // namespace wendro::config
