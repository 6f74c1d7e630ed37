// The cluster node of the start and what it is built from: the address this node advertises,
// its metadata for peers (with the builds it stages for them), the node with its pins, members
// and controllers, and the peer port's address.

#include <algorithm>
#include <cstdlib>

#include <boost/asio/ip/address.hpp>

#include "cluster/link/membership_sync.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/config/derived.hpp"
#include "daemon/node_update/client_store.hpp"
#include "daemon/node_update/daemon_builds.hpp"
#include "daemon/node_update/release_staging.hpp"
#include "daemon/startup/cluster/start.hpp"
#include "daemon/startup/cluster/start/parts.hpp"

#include "daemon/startup/endpoints/local_addrs.hpp"
#include "util/identity/node_identity.hpp"
#include "util/net/address_text.hpp"
#include "util/text/unicode.hpp"
#include "util/version.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;
using cluster_bridge::PinnedPeer;

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

NodeMetadata node_metadata(const config::DaemonConfig& config, const config::ClusterSettings& settings,
                           const std::string& advertise, const std::vector<std::string>& addresses,
                           const std::string& build_date, const std::string& identity_hex) {
  NodeMetadata m;
  m.display_name = settings.display_name;
  m.advertise_address = advertise;
  m.addresses = addresses;
  m.default_pty_shell = config.default_pty_shell;
  m.default_session_user = config.default_session_user;
  m.default_agent_dir = config.default_agent_dir;
  m.agent_workspaces_dir = config.agent_workspaces_dir;
  for (const auto& c : config.commands) m.commands.push_back({c.name, c.program, c.args, c.enabled});
  m.build_date = build_date;
  m.web_tls = config.tls_cert && config.tls_key;
  m.peer_port = settings.peer_port;
  // The tunnel endpoint is bound to the identity key: its id is the key, and only an enabled
  // tunnel has one.
  if (config.tunnel && config.tunnel->enabled) {
    m.tunnel_endpoint_id = identity_hex;
    m.tunnel_relay_url = config::tunnel_relay_url(config.tunnel);
  }
  return m;
}

// The client builds staged here for peers and clients to download.
std::uint64_t count_client_artifacts() { return node_update::count_staged_client_artifacts(kVersion); }

// The platforms with a daemon build staged for the self-update flow (a slot holding only side
// files or a partial download offers nothing); "windows-x64" always closes the list (its
// installer is fetched, not staged).
std::vector<std::string> staged_daemon_platforms() {
  std::vector<std::string> out;
  for (std::string_view platform : {"linux-x64", "linux-arm64", "windows-x64"})
    if (node_update::folder_holds_daemon_build(node_update::daemons_dir(), std::nullopt, platform)) out.emplace_back(platform);
  if (std::find(out.begin(), out.end(), "windows-x64") == out.end()) out.emplace_back("windows-x64");
  return out;
}

// The peer port's address: `bind` and the cluster's peer port. A loopback `bind` keeps the
// peer port on the loopback too: an operator who keeps the node local keeps its peer port local.
Result<net::TcpEndpoint> peer_address(const config::DaemonConfig& config, std::uint16_t peer_port) {
  auto at = config::peer_listen_addr(config, peer_port);
  if (!at) return at;
  if (at->address().is_loopback()) {
    for (const auto& peer : config.cluster->peers) {
      auto host = std::string(cluster_bridge::address_host(peer));
      if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
      boost::system::error_code ec;
      auto ip = asio::ip::make_address(host, ec);
      if (ec || !ip.is_loopback()) {
        start_log().warn("peer port bound to loopback: remote peers cannot reach this node", {kv("peer", peer)});
        break;
      }
    }
  }
  return at;
}

std::optional<std::string> advertise_address_override() {
  // A variable that is unset or not valid UTF-8 cannot be read, and then the older name is
  // read instead; a readable empty one means no override.
  auto readable = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return v && text::is_valid_utf8(v) ? v : nullptr;
  };
  if (readable("WENDRO_ADVERTISE_ADDRESS")) return env_text("WENDRO_ADVERTISE_ADDRESS");
  if (readable("ZAPHD_ADVERTISE_ADDRESS")) return env_text("ZAPHD_ADVERTISE_ADDRESS");
  return std::nullopt;
}

std::string choose_advertise_address(const std::optional<std::string>& override_text,
                                     const std::vector<std::string>& advertise_addresses,
                                     const std::vector<std::string>& local_addresses, std::uint16_t client_port) {
  if (override_text && !override_text->empty()) return *override_text;
  if (!advertise_addresses.empty()) {
    const auto& first = advertise_addresses.front();
    return net::host_port_text(cluster_bridge::address_host(first), client_port);
  }
  // A container or cluster network's address is reachable only from that network: taken only
  // when the node has nothing better than the loopback.
  std::optional<std::string> host, container_host;
  for (const auto& a : local_addresses) {
    if (a == "127.0.0.1") continue;
    if (!is_container_network_address(a)) {
      host = a;
      break;
    }
    if (!container_host) container_host = a;
  }
  return net::host_port_text(host ? *host : container_host.value_or("127.0.0.1"), client_port);
}

Result<std::shared_ptr<cluster::ClusterNode>> start_cluster_node(const asio::any_io_executor& control,
                                                                 const config::DaemonConfig& config,
                                                                 const config::ClusterSettings& settings, NodeMetadata metadata,
                                                                 const identity::IdentityKeyPair& own,
                                                                 const std::vector<cluster_bridge::PinnedPeer>& pinned,
                                                                 const std::vector<config::MemberRecord>& signed_here) {
  cluster::PeerTransportSettings transport{
      .node_id = settings.node_id,
      .identity = own,
      .instance_id = Uuid::v4(),
      .metadata = std::move(metadata),
  };
  // Peers' endpoints are dialled through this node's own relay unless they name theirs.
  transport.own_tunnel_endpoint = transport.metadata.tunnel_endpoint_id;
  transport.default_relay = transport.metadata.tunnel_relay_url;
  cluster::ClusterNodeOptions options;
  for (const auto& entry : settings.peer_nodes) options.configured_peers.push_back(cluster_bridge::wire_peer_entry(entry));
  auto created = cluster::ClusterNode::create(control, std::move(transport), std::move(options));
  if (!created) return created;
  auto node = *created;
  std::map<Uuid, cluster::IdentityPin> pins;
  for (const PinnedPeer& p : pinned) pins[p.node_id] = {p.key, p.updated_at.value_or(0)};
  node->transport().update_identity_pins(pins);
  for (const auto& member : config.cluster->members) {
    auto record = cluster::member_record_from_wire(cluster_bridge::wire_member(member));
    // A first start signs a record for each pinned peer: checking the signatures it has just
    // made was a fifth of that start's work. Any other record, read from the file, is checked.
    auto key = identity::parse_identity_hex(member.identity);
    if (key && std::find(signed_here.begin(), signed_here.end(), member) != signed_here.end())
      node->transport().add_signed_member(record, key->key);
    else
      node->transport().add_member(record);
  }
  std::set<Uuid> removed;
  for (const auto& r : config.cluster->removed_nodes)
    if (r.removed) removed.insert(r.node_id);
  node->transport().set_removed(std::move(removed));
  node->state().set_controllers(config::configured_id_set(config));
  if (auto own_address = cluster_bridge::own_peer_address(*config.cluster)) node->transport().add_own_address(*own_address);
  return node;
}

}  // namespace wendro::daemon
