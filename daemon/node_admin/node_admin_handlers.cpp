#include "daemon/node_admin/node_admin_handlers.hpp"

#include "daemon/node_admin/cluster_config.hpp"
#include "daemon/node_admin/cluster_status.hpp"
#include "daemon/node_admin/membership.hpp"
#include "daemon/server/send_to_client.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::node_admin {

namespace asio = boost::asio;
using server::RequestContext;
using K = ClientMessageKind;

namespace {

Result<void> send_all(const RequestContext& ctx, const std::vector<ServerMessage>& replies) {
  return server::send_all_to_client(ctx.out, replies);
}

}  // namespace

void add_node_admin_handlers(server::HandlerTable& table, std::shared_ptr<const NodeAdminServices> services) {
  table.add(K::ClusterStatus, server::request_route(K::ClusterStatus),
            [services](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
              std::optional<NodeStorageInfo> storage;
              if (services->blocking && !services->data_dir.empty()) {
                const std::filesystem::path& dir = services->data_dir;
                auto measured = co_await run_blocking(*services->blocking, [&] { return measure_storage(dir); });
                storage = std::move(measured);
              }
              co_return send_all(ctx, cluster_status(*services, std::move(storage)));
            });
  // Only the admin identity may see the cluster token: it lets a node join the cluster.
  table.add(K::GetClusterConfig, server::request_route(K::GetClusterConfig),
            [services](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
              const bool token_allowed = ctx.identity && ctx.identity->is_admin();
              co_return send_all(ctx, get_cluster_config(*services, token_allowed));
            });
  table.add(K::GetClusterMembers, server::request_route(K::GetClusterMembers),
            [services](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
              co_return send_all(ctx, get_cluster_members(*services));
            });
  table.add(K::AdmitMember, server::request_route(K::AdmitMember),
            [](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
              co_return send_all(ctx, refuse_membership_change("admit_member"));
            });
  table.add(K::RevokeMember, server::request_route(K::RevokeMember),
            [](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
              co_return send_all(ctx, refuse_membership_change("revoke_member"));
            });
}

}  // namespace wendro::daemon::node_admin
