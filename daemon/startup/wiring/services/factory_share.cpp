/*
 * Connects factory sharing to the running daemon. make_factory_shares fills one ShareServices
 * object with the engine, the audit log, this node's identity and closures that read the live
 * configuration at each call; it stores the object in the server state and gives the handshake
 * three hooks over it. bind_share_requests and start_factory_shares then work from that stored
 * object, so they do nothing unless make_factory_shares ran first with a factory engine present.
 */
#include "daemon/startup/wiring/services/factory_share.hpp"

#include <shared_mutex>

#include "daemon/auth/auth_services.hpp"
#include "daemon/config/derived.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/node_identity.hpp"
#include "daemon/factory/handlers/requests.hpp"
#include "daemon/factory_share/admission.hpp"
#include "daemon/factory_share/forward.hpp"
#include "daemon/factory_share/records.hpp"
#include "daemon/factory_share/registry.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/startup/config.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/services.hpp"
#include "util/crypto/hex.hpp"
#include "util/net/address_text.hpp"

namespace wendro::daemon {

namespace {

// True for a bind address that names no single interface: an empty text or the IPv4 or IPv6
// wildcard, which a partner could not dial.
bool unspecified(std::string_view host) { return host.empty() || host == "0.0.0.0" || host == "::" || host == "[::]"; }

std::string with_port(const std::string& host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos && !host.starts_with('[');
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Where a partner reaches this node's client port: the addresses the cluster section
// advertises, else the bound address, else each local address a partner can dial, with the
// client port.
std::vector<std::string> share_addresses(const config::DaemonConfig& config, const LocalAddressList* local) {
  // Advertised addresses are returned unchanged, so each must already carry the port it needs;
  // config.port is added in the two later cases only.
  if (config.cluster && !config.cluster->advertise_addresses.empty()) return config.cluster->advertise_addresses;
  if (!unspecified(config.bind)) return {with_port(config.bind, config.port)};
  // A partner cannot dial this node's loopback, nor a container or cluster bridge of it.
  std::vector<std::string> out;
  // The shared lock is held while the endpoints are built from the list. Without a list the result
  // is empty.
  if (local) {
    std::shared_lock lock(local->mutex);
    out = net::host_port_endpoints(local->addresses, config.port, true);
  }
  return out;
}

}  // namespace

void make_factory_shares(const std::shared_ptr<ServerState>& state) {
  if (!state->factory) return;
  auto s = std::make_shared<factory_share::ShareServices>();
  s->engine = state->factory;
  s->registry = factory_share::new_share_registry();
  s->audit = state->audit_log;
  s->node.node_id = state->factory->node_id();
  // Must be set before the tunnel closure below, which copies the identity by value when it is
  // created.
  if (state->identity) s->node.identity = crypto::hex32(state->identity->pair.public_key());
  s->node.addresses = [config = state->shared_config, local = state->local_addresses] {
    if (!config) return std::vector<std::string>();
    return share_addresses(*config->snapshot(), local.get());
  };
  s->node.tunnel = [config = state->shared_config, identity = s->node.identity] {
    factory_share::ShareTunnel tunnel;
    if (!config) return tunnel;
    const auto snapshot = config->snapshot();
    // An empty tunnel is returned unless the section exists, is enabled and this node has an
    // identity, since the endpoint id is that identity.
    if (!snapshot || !snapshot->tunnel || !snapshot->tunnel->enabled || identity.empty()) return tunnel;
    tunnel.endpoint_id = identity;
    tunnel.relay_url = config::tunnel_relay_url(snapshot->tunnel);
    return tunnel;
  };
  // A share is between this node and a partner's: the node's own [features] entry decides when
  // it has one, else the flag as the cluster resolves it.
  s->flag_on = [features = state->features, config = state->shared_config] {
    // A local entry wins even when it is false: "factory.share" set to false here turns sharing
    // off although the cluster's flag is on.
    if (config)
      if (auto snapshot = config->snapshot(); snapshot)
        if (auto it = snapshot->features.find("factory.share"); it != snapshot->features.end()) return it->second;
    return features && features->feature_enabled("factory.share");
  };
  state->factory_shares = s;
  if (!state->auth || !state->auth->shares) return;
  // Admission asks the store directly: the handshake holds no lock and awaits nothing here.
  auto& shares = *state->auth->shares;
  // Both conditions are tested at each call, so the answer follows later changes of the flag or
  // the store.
  shares.available = [s] { return s->flag_on() && factory_share::factory_share_store(*s).has_value(); };
  shares.join = [s](const Uuid& share_id, const std::string& code, const FactoryShareSide& guest) -> Result<ShareJoined> {
    auto db = factory_share::factory_share_store(*s);
    if (!db) return std::unexpected(std::move(db.error()));
    return factory_share::join_factory_share(**db, share_id, code, guest, Timestamp::now());
  };
  // A store that cannot be opened yields no grant here, where join passes the error on.
  shares.grant = [s](const std::string& credential) -> std::optional<ShareGrant> {
    auto db = factory_share::factory_share_store(*s);
    if (!db) return std::nullopt;
    return factory_share::share_credential_grant(**db, credential);
  };
}

void bind_share_requests(const ServerState& state, factory::FactoryRequestServices& services,
                         std::shared_ptr<server::PeerForwarder> cluster) {
  if (!state.factory_shares) return;
  // Works on a copy, so the forwarder is set for the request hook only; the object that the
  // gateways and the handshake hooks use keeps its own cluster field.
  auto s = std::make_shared<factory_share::ShareServices>(*state.factory_shares);
  s->cluster = std::move(cluster);
  services.share_requests = [s = std::shared_ptr<const factory_share::ShareServices>(std::move(s))](
                                const ClientMessage& request, const IdentityHandle& identity, bool local_only) {
    return factory_share::serve_share_matters(s, request, identity, local_only);
  };
}

void start_factory_shares(const std::shared_ptr<ServerState>& state, const boost::asio::any_io_executor& executor) {
  if (!state->factory_shares) return;
  factory_share::spawn_share_gateways(state->factory_shares, executor);
}

}  // namespace wendro::daemon
