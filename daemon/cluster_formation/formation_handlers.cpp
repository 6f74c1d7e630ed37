#include "daemon/cluster_formation/formation_handlers.hpp"

#include "daemon/cluster_formation/adopt_node.hpp"
#include "daemon/cluster_formation/init_cluster.hpp"
#include "daemon/server/send_to_client.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;
using server::RequestContext;

void add_formation_handlers(server::HandlerTable& table, std::shared_ptr<const FormationServices> services) {
  table.on<client_message::InitCluster>(
      [services](RequestContext, client_message::InitCluster& r) -> asio::awaitable<std::vector<ServerMessage>> {
        client_message::InitCluster request = std::move(r);
        co_return co_await init_cluster(*services, std::move(request));
      });
  table.on<client_message::AdoptNode>(
      [services](RequestContext ctx, client_message::AdoptNode& r) -> asio::awaitable<Result<void>> {
        client_message::AdoptNode request = std::move(r);
        const std::function<Result<void>(const ServerMessage&)> deliver = [&ctx](const ServerMessage& reply) {
          return server::send_to_client(ctx.out, reply);
        };
        co_return co_await adopt_node(*services, std::move(request), deliver);
      });
}

}  // namespace wendro::daemon::cluster_formation
