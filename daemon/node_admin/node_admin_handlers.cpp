#include "daemon/node_admin/node_admin_handlers.hpp"

#include "daemon/node_admin/cluster_config.hpp"
#include "daemon/node_admin/cluster_status.hpp"
#include "daemon/node_admin/membership.hpp"
#include "daemon/server/send_to_client.hpp"
#include "protocol/client_message/cluster_admin.hpp"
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
      [](RequestContext, const client_message::AdmitMember&) { return refuse_membership_change("admit_member"); });
  table.on<client_message::RevokeMember>(
      [](RequestContext, const client_message::RevokeMember&) { return refuse_membership_change("revoke_member"); });
}

}  // namespace wendro::daemon::node_admin
