// The second half of the cluster formation requests' registration (formation_handlers.cpp
// registers the first, then these): peer identities and addresses, trust zones, sync, names.
#include "daemon/cluster_formation/formation_handlers.hpp"

#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_formation/roster/requests.hpp"
#include "daemon/cluster_formation/trust_zones.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;
using server::RequestContext;

// Each handler captures its own copy of the shared pointer, so the services outlive this call
// although the parameter is a reference. Capturing that reference instead would leave the handlers
// dangling once the caller's pointer is gone.
void add_roster_handlers(server::HandlerTable& table, const std::shared_ptr<const FormationServices>& services) {
  table.on<client_message::TrustPeerIdentity>(
      [services](RequestContext, client_message::TrustPeerIdentity& r) -> asio::awaitable<std::vector<ServerMessage>> {
        // Taken over before the first co_await, so the coroutine owns the request while the work
        // waits. The services are reached through the lambda's capture, so the lambda object must
        // outlive the running coroutine.
        client_message::TrustPeerIdentity request = std::move(r);
        co_return co_await trust_peer_identity(*services, std::move(request));
      });
  table.on<client_message::RemovePeerAddress>(
      [services](RequestContext, client_message::RemovePeerAddress& r) -> asio::awaitable<std::vector<ServerMessage>> {
        client_message::RemovePeerAddress request = std::move(r);
        co_return co_await remove_peer_address(*services, std::move(request));
      });
  table.on<client_message::SetTrustZones>(
      [services](RequestContext, client_message::SetTrustZones& r) -> asio::awaitable<std::vector<ServerMessage>> {
        client_message::SetTrustZones request = std::move(r);
        co_return co_await set_trust_zones(*services, std::move(request));
      });
  // Registered by kind, not by message type, and so called without a request: there are no fields
  // to read.
  table.on<ClientMessageKind::TriggerSync>([services](RequestContext) -> asio::awaitable<std::vector<ServerMessage>> {
    static const Log log("wendro_daemon::server::cluster_handlers");
    log.info("trigger_sync: received request");
    // Looked up for each request, since a daemon that runs alone has no node; the local shared
    // pointer keeps the node alive across the co_await.
    auto node = services->running_node();
    if (!node) co_return std::vector<ServerMessage>{ServerMessage::make(server_message::Error{std::string(kNotClustered)})};
    co_await node->trigger_anti_entropy();
    // Built once the await returns; no result of the trigger is read, so the acknowledgement
    // carries no count of peers reached.
    co_return std::vector<ServerMessage>{ServerMessage::make(
        server_message::ClusterActionAck{"trigger_sync", true, "snapshot broadcast sent to all peers"})};
  });
  table.on<client_message::RenameNode>(
      [services](RequestContext, client_message::RenameNode& r) -> asio::awaitable<std::vector<ServerMessage>> {
        client_message::RenameNode request = std::move(r);
        co_return co_await rename_node(*services, std::move(request));
      });
}

}  // namespace wendro::daemon::cluster_formation
