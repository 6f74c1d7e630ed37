/*
 * Binds the node administration requests to the functions that answer them, in one registration
 * call that fills the handler table. The handlers share one services object, and an optional
 * service that is missing leads to a fallback or an empty value. Work that walks the file system
 * goes to the blocking pool when there is one, with the coroutine suspended meanwhile. Requests
 * for a log or for OS users are first checked for another cluster node as their target and
 * forwarded there if so.
 */
#include "daemon/node_admin/node_admin_handlers.hpp"

#include "daemon/node_admin/cluster_config.hpp"
#include "daemon/node_admin/cluster_settings.hpp"
#include "daemon/node_admin/cluster_status.hpp"
#include "daemon/node_admin/daemon_log.hpp"
#include "daemon/node_admin/metrics_history.hpp"
#include "daemon/node_admin/membership.hpp"
#include "daemon/node_admin/node_forward.hpp"
#include "daemon/node_admin/node_commands.hpp"
#include "daemon/node_admin/relayed_restart.hpp"
#include "daemon/node_admin/system_info.hpp"
#include "daemon/server/dispatch/forward.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/node_inspection.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::node_admin {

namespace asio = boost::asio;
using server::RequestContext;
using K = ClientMessageKind;

namespace {

// Without a shared configuration a default one stands in, so callers can dereference the result
// unchecked. Holding the returned pointer keeps that snapshot alive even if the configuration
// changes meanwhile.
config::ConfigSnapshot config_now(const NodeAdminServices& s) {
  return s.config ? s.config->snapshot() : std::make_shared<const config::DaemonConfig>();
}

// Milliseconds since the epoch, by the wall clock.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch()).count();
}

}  // namespace

// Handlers that use the services capture the shared pointer by value, so the services live as long
// as those handlers do.
void add_node_admin_handlers(server::HandlerTable& table, std::shared_ptr<const NodeAdminServices> services) {
  table.on<K::ClusterStatus>([services](RequestContext) -> asio::awaitable<std::vector<ServerMessage>> {
    std::optional<NodeStorageInfo> storage;
    // Without both a pool and a data folder the storage figure stays empty, and the status is
    // still answered.
    if (services->blocking && !services->data_dir.empty()) {
      const std::filesystem::path& dir = services->data_dir;
      // Capturing by reference works because the coroutine waits here until the measurement has
      // finished.
      auto measured = co_await run_blocking(*services->blocking, [&] { return measure_storage(dir); });
      storage = std::move(measured);
    }
    co_return cluster_status(*services, std::move(storage));
  });
  // Only the admin identity may see the cluster token: it lets a node join the cluster.
  table.on<K::GetClusterConfig>([services](RequestContext ctx) {
    // A request without an identity counts as not admin.
    const bool token_allowed = ctx.identity && ctx.identity->is_admin();
    return get_cluster_config(*services, token_allowed);
  });
  table.on<K::GetClusterMembers>([services](RequestContext) { return get_cluster_members(*services); });
  // Both membership changes are refused whatever the request contains, which is why these two
  // handlers take no services.
  table.on<client_message::AdmitMember>(
      [](RequestContext, const client_message::AdmitMember&) { return refuse_membership_change("admit_member"); });
  table.on<client_message::RevokeMember>(
      [](RequestContext, const client_message::RevokeMember&) { return refuse_membership_change("revoke_member"); });

  table.on<client_message::UpdateClusterConfig>(
      [services](RequestContext, const client_message::UpdateClusterConfig& r) -> asio::awaitable<std::vector<ServerMessage>> {
        // A node in a cluster applies the settings to its peers too; alone it is served here.
        if (services->clustered_config_update) {
          // A copy goes to the cluster path because it is moved from, while the original is still
          // needed for the local update below.
          client_message::UpdateClusterConfig request = r;
          auto clustered = co_await services->clustered_config_update(std::move(request));
          // An empty result means the cluster path did not take the request, so it falls through
          // to the local update; a result is the complete reply.
          if (clustered) co_return std::move(*clustered);
        }
        co_return update_cluster_config(*services, r);
      });
  table.on<client_message::UpdateNodeCommands>([services](RequestContext, const client_message::UpdateNodeCommands& r) {
    return update_node_commands(*services, r);
  });
  table.on<client_message::UpdateNodeDefaults>([services](RequestContext, const client_message::UpdateNodeDefaults& r) {
    return update_node_defaults(*services, r);
  });
  table.on<client_message::RunNodeCommand>([services](RequestContext, const client_message::RunNodeCommand& r) {
    return run_node_command(*services, r);
  });
  table.on<client_message::RelayDaemonRestart>([services](RequestContext, const client_message::RelayDaemonRestart& r) {
    return schedule_relayed_restart(*services, r.target_node_id);
  });
  table.on<client_message::GetNodeMetricsHistory>(
      [services](RequestContext, const client_message::GetNodeMetricsHistory& r) -> asio::awaitable<std::vector<ServerMessage>> {
        // The id is copied into the coroutine's own frame before the wait.
        const Uuid node = r.node_id;
        co_return co_await serve_node_metrics_history(*services, node);
      });
  table.on<client_message::RelayTunnelEnable>([services](RequestContext, const client_message::RelayTunnelEnable& r) {
    return relay_tunnel_enable(*services, r.enabled, now_ms());
  });
  table.on<client_message::GetDaemonLog>(
      [services](RequestContext, const client_message::GetDaemonLog& r) -> asio::awaitable<std::vector<ServerMessage>> {
        const client_message::GetDaemonLog request = r;
        // A node here means the request is meant for another one: the message is rebuilt from the
        // request and that node's answer is returned. Otherwise the log is read locally.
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
        // The snapshot stays in the coroutine's frame while the pool thread reads through it, so a
        // configuration change cannot free it halfway through a listing.
        auto config = config_now(*services);
        // Without a pool the listing runs right here, and blocks this thread until it is done.
        if (!services->blocking) co_return std::vector{handle_list_directory(*config, r.path)};
        auto reply = co_await run_blocking(*services->blocking, [&] { return handle_list_directory(*config, r.path); });
        co_return std::vector{std::move(reply)};
      });
  table.on<K::GetLocalAddresses>([services](RequestContext) {
    // With no address source the reply is built from an empty list rather than being an error.
    return std::vector{handle_get_local_addresses(services->local_addresses ? services->local_addresses() : std::vector<std::string>{})};
  });
  table.on<client_message::ListOsUsers>(
      [services](RequestContext, const client_message::ListOsUsers& r) -> asio::awaitable<std::vector<ServerMessage>> {
        // Decided before any account is read, so a forwarded request never touches this machine's
        // user list.
        if (auto node = other_cluster_node(*services, r.node_id)) {
          ClientMessage message = ClientMessage::make(r);
          co_return co_await forward_node_diagnostics(*services, std::move(message), *node, "ListOsUsers");
        }
        // Accounts and uid_min supplied by the services take precedence; the system is asked only
        // for what they do not give.
        const auto accounts = services->os_accounts ? services->os_accounts() : platform::system_accounts();
        const auto uid_min = services->uid_min ? services->uid_min : platform::system_uid_min();
        auto reply = os_user_list(platform::login_users(accounts, uid_min));
        // The payload is checked first, as a reply of another type has no node_id to fill. The id
        // is replaced only when the cluster knows this node's own; otherwise the value set by
        // os_user_list stays.
        if (auto* list = reply.payload.get<server_message::OsUserList>(); list && services->cluster)
          if (auto own = services->cluster->local_node()) list->node_id = own->to_string();
        co_return std::vector{std::move(reply)};
      });

  // The cluster setting handlers go into the same table and share the same services, so one call
  // registers both groups.
  add_cluster_setting_handlers(table, services);
}

}  // namespace wendro::daemon::node_admin
