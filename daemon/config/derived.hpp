#pragma once
// Values derived from a loaded configuration that the loader and the hot reload need: the
// plaintext networks and the weak-token warnings.

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <array>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "daemon/config/daemon_config.hpp"
#include "util/net/socket_fwd.hpp"

namespace wendro::config {

using net::TcpEndpoint;

// An address with a prefix length, host bits cleared.
struct IpNetwork {
  boost::asio::ip::address address;
  std::uint8_t prefix = 0;
  bool operator==(const IpNetwork&) const = default;
  bool contains(const boost::asio::ip::address& a) const;
};

// "a.b.c.d/n", "v6/n" or a single address; IPv4-mapped IPv6 forms become IPv4.
std::optional<IpNetwork> parse_network_entry(std::string_view entry);

// The entries that read, in order; the others are dropped.
std::vector<IpNetwork> parsed_plaintext_networks(const TransportSection& transport);
// One WARN per entry that does not read.
void warn_invalid_plaintext_networks(const TransportSection& transport);

// The nodes allowed to control this one: from its trust zone when it has one, else
// `[cluster] controllers`; none (no restriction) without either or without `[cluster]`.
std::optional<std::set<Uuid>> configured_id_set(const DaemonConfig& config);

// The IP addresses among peer addresses ("host:port", "[v6]:port", "v6", "[v6]", "v4"); host
// names give nothing.
std::set<boost::asio::ip::address> peer_exemption_set(const std::vector<std::string>& addresses);

// The relay service address: `[tunnel] relay_url` when set and not blank, else the built-in one.
std::string relay_url_or_default(const std::optional<TunnelSection>& tunnel);

// A relay endpoint id: 32 bytes written as 64 hex digits or in base32.
using EndpointId = std::array<std::uint8_t, 32>;
Result<EndpointId> parse_endpoint_id(std::string_view text);
// The built-in web relay; empty when its identity text does not parse.
std::set<EndpointId> default_trusted_relays();
// Lower-cased and trimmed entries that read; the others are skipped with a WARN.
std::set<EndpointId> parse_trusted_web_relays(const std::vector<std::string>& entries);
// Absent list: the built-in relay; a list (even empty): exactly those.
std::set<EndpointId> trusted_web_relay_ids(const std::optional<TunnelSection>& tunnel);
// The relay of this node's tunnel: `relay_url` unless blank or absent (no relay address is built in).
std::optional<std::string> tunnel_relay_url(const std::optional<TunnelSection>& tunnel);

// A setting sent by a client over the stored one: no explicit text keeps the fallback; a text
// that is not blank wins as sent; a blank text clears the setting (the fallback is dropped).
std::optional<std::string> explicit_or_fallback(std::optional<std::string> explicit_text,
                                                std::optional<std::string> fallback);

// OPENROUTER_API_KEY of `env` when not blank, else of the process environment when not blank.
std::optional<std::string> configured_openrouter_api_key(const DaemonConfig& config);

std::optional<TrustZone> local_trust_zone(const DaemonConfig& config);
// Whether some vault lists nodes and this node's id is not among them.
bool vault_excludes_this_node(const DaemonConfig& config);
// The first vault whose nodes list the peer and leave this node out; none when no vault does.
const VaultSection* vault_blocking_peer(const DaemonConfig& config, std::string_view peer, std::string_view self);
// A vault listing nodes without this one, or a controller restriction.
bool node_has_restrictions(const DaemonConfig& config);

struct ClusterSettings {
  Uuid node_id;
  std::uint16_t peer_port = kDefaultPeerPort;
  std::vector<std::string> peers;
  std::vector<MemberRecord> members;
  std::vector<std::string> advertise_addresses;
  std::vector<PeerEntry> peer_nodes;
  std::optional<std::string> display_name;
};
// The display name: the section's, else `fallback`, else the host name.
Result<ClusterSettings> cluster_settings_from_config(const ClusterSection& cluster,
                                                  const std::optional<std::string>& fallback);

Result<TcpEndpoint> client_listen_addr(const DaemonConfig& config);
// The peer port listens where the client port does: a loopback bind keeps it on the loopback
// (a node kept local is not offered to the network through its peer port).
Result<TcpEndpoint> peer_listen_addr(const DaemonConfig& config, std::uint16_t peer_port);
bool bind_is_loopback(const DaemonConfig& config);

ModelsSection models_settings_or_default(const DaemonConfig& config);

// WARN for a node token or cluster token shorter than 32 characters.
void warn_weak_tokens(const DaemonConfig& config);

}  // namespace wendro::config
