#include "daemon/node_admin/handlers.hpp"

#include "daemon/node_admin/cluster/config.hpp"
#include "daemon/node_admin/cluster/settings.hpp"
#include "daemon/node_admin/cluster/status.hpp"
#include "daemon/node_admin/cluster/membership.hpp"
#include "daemon/node_admin/commands.hpp"
#include "daemon/node_admin/relayed_restart.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::node_admin {

namespace asio = boost::asio;
using server::RequestContext;
using K = ClientMessageKind;

void add_node_admin_handlers(server::HandlerTable& table, std::shared_ptr<const NodeAdminServices> services) {
  table.on<K::ClusterStatus>([services](RequestContext) -> asio::awaitable<std::vector<ServerMessage>> {
    std::optional<NodeStorageInfo> storage;
    if (services->blocking && !services->data_dir.empty()) {
      const std::filesystem::path& dir = services->data_dir;
      auto measured = co_await run_blocking(*services->blocking, [&] { return measure_storage(dir); });
      storage = std::move(measured);
    }
    co_return cluster_status(*services, std::move(storage));
  });
  // Only the admin identity may see the cluster token: it lets a node join the cluster.
  table.on<K::GetClusterConfig>([services](RequestContext ctx) {
    const bool token_allowed = ctx.identity && ctx.identity->is_admin();
    return get_cluster_config(*services, token_allowed);
  });
  table.on<K::GetClusterMembers>([services](RequestContext) { return get_cluster_members(*services); });
  table.on<client_message::AdmitMember>(
      [services](RequestContext, const client_message::AdmitMember& r) -> asio::awaitable<std::vector<ServerMessage>> {
        if (services->clustered_admit_member) {
          client_message::AdmitMember request = r;
          auto clustered = co_await services->clustered_admit_member(std::move(request));
          if (clustered) co_return std::move(*clustered);
        }
        co_return refuse_membership_change("admit_member");
      });
  table.on<client_message::RevokeMember>(
      [services](RequestContext, const client_message::RevokeMember& r) -> asio::awaitable<std::vector<ServerMessage>> {
        if (services->clustered_revoke_member) {
          client_message::RevokeMember request = r;
          auto clustered = co_await services->clustered_revoke_member(std::move(request));
          if (clustered) co_return std::move(*clustered);
        }
        co_return refuse_membership_change("revoke_member");
      });

  table.on<client_message::UpdateClusterConfig>(
      [services](RequestContext, const client_message::UpdateClusterConfig& r) -> asio::awaitable<std::vector<ServerMessage>> {
        // A node in a cluster applies the settings to its peers too; alone it is served here.
        if (services->clustered_config_update) {
          client_message::UpdateClusterConfig request = r;
          auto clustered = co_await services->clustered_config_update(std::move(request));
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
  add_node_diagnostic_handlers(table, services);

  add_cluster_setting_handlers(table, services);
}

}  // namespace wendro::daemon::node_admin
