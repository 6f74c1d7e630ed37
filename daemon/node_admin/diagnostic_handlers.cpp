// The node administration requests about one node of the cluster: its metrics history, its
// daemon log, a folder listing, its addresses and accounts, the tunnel and TLS changes relayed
// to it, and its claim for the web relay. A part of `add_node_admin_handlers`, in a file of its own: each handler's
// coroutine is compiled where it is registered.
#include "daemon/node_admin/handlers.hpp"

#include "daemon/node_admin/host/daemon_log.hpp"
#include "daemon/node_admin/host/metrics_history.hpp"
#include "daemon/node_admin/forward.hpp"
#include "daemon/node_admin/node_claim.hpp"
#include "daemon/node_admin/relayed_restart.hpp"
#include "daemon/node_admin/host/system_info.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "util/clock.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::node_admin {

namespace asio = boost::asio;
using server::RequestContext;
using K = ClientMessageKind;

namespace {

config::ConfigSnapshot config_now(const NodeAdminServices& s) {
  return s.config ? s.config->snapshot() : std::make_shared<const config::DaemonConfig>();
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch()).count();
}

}  // namespace

void add_node_diagnostic_handlers(server::HandlerTable& table, std::shared_ptr<const NodeAdminServices> services) {
  table.on<client_message::GetNodeMetricsHistory>(
      [services](RequestContext, const client_message::GetNodeMetricsHistory& r) -> asio::awaitable<std::vector<ServerMessage>> {
        const Uuid node = r.node_id;
        co_return co_await serve_node_metrics_history(*services, node);
      });
  table.on<client_message::RelayTunnelEnable>([services](RequestContext, const client_message::RelayTunnelEnable& r) {
    return relay_tunnel_enable(*services, r.enabled, now_ms());
  });
  table.on<client_message::GetDaemonLog>(
      [services](RequestContext, const client_message::GetDaemonLog& r) -> asio::awaitable<std::vector<ServerMessage>> {
        const client_message::GetDaemonLog request = r;
        if (auto node = other_cluster_node(*services, request.node_id)) {
          ClientMessage message = ClientMessage::make(request);
          co_return co_await forward_node_diagnostics(*services, std::move(message), *node, "GetDaemonLog");
        }
        co_return co_await get_daemon_log(*services, request);
      });
  table.on<client_message::RelayEnableTls>([services](RequestContext, const client_message::RelayEnableTls& r) {
    return provision_tls_and_restart(*services, r.target_node_id, r.tailscale_name);
  });
  // Listing reads the file system: on the blocking pool.
  table.on<client_message::ListDirectory>(
      [services](RequestContext, const client_message::ListDirectory& r) -> asio::awaitable<std::vector<ServerMessage>> {
        auto config = config_now(*services);
        if (!services->blocking) co_return std::vector{handle_list_directory(*config, r.path)};
        auto reply = co_await run_blocking(*services->blocking, [&] { return handle_list_directory(*config, r.path); });
        co_return std::vector{std::move(reply)};
      });
  table.on<K::GetLocalAddresses>([services](RequestContext) {
    return std::vector{handle_get_local_addresses(services->local_addresses ? services->local_addresses() : std::vector<std::string>{})};
  });
  // The node the request names is reached by the router; here the claim is this node's.
  table.on<client_message::SignNodeClaim>([services](RequestContext, const client_message::SignNodeClaim& r) {
    return handle_sign_node_claim(*services, r);
  });
  table.on<client_message::ListOsUsers>(
      [services](RequestContext, const client_message::ListOsUsers& r) -> asio::awaitable<std::vector<ServerMessage>> {
        if (auto node = other_cluster_node(*services, r.node_id)) {
          ClientMessage message = ClientMessage::make(r);
          co_return co_await forward_node_diagnostics(*services, std::move(message), *node, "ListOsUsers");
        }
        const auto accounts = services->os_accounts ? services->os_accounts() : platform::system_accounts();
        const auto uid_min = services->uid_min ? services->uid_min : platform::system_uid_min();
        std::string node_id = "standalone";
        if (services->cluster)
          if (auto own = services->cluster->local_node()) node_id = own->to_string();
        co_return std::vector{os_user_list_reply(std::move(node_id), platform::login_users(accounts, uid_min))};
      });
}

}  // namespace wendro::daemon::node_admin
