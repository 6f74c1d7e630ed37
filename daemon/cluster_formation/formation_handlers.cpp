/*
 * Binds cluster formation requests to the functions that carry them out. Each handler is a
 * coroutine that moves what it needs out of the request, awaits the work and passes on the
 * outcome. The handlers share one FormationServices, which their captured shared pointers keep
 * alive.
 */
#include "daemon/cluster_formation/formation_handlers.hpp"

#include "daemon/cluster_formation/joining/adopt_node.hpp"
#include "daemon/cluster_formation/joining/init_cluster.hpp"
#include "daemon/cluster_formation/removal/node_removal.hpp"
#include "daemon/cluster_formation/openrouter_settings.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/teams_nodes.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;
using server::RequestContext;

void add_formation_handlers(server::HandlerTable& table, std::shared_ptr<const FormationServices> services) {
  table.on<client_message::SetOpenRouterSettings>(
      [services](RequestContext, client_message::SetOpenRouterSettings& r) -> asio::awaitable<std::vector<ServerMessage>> {
        // Moved into the coroutine's own frame, so the awaited work does not read through the
        // reference `r`; the handlers below do the same.
        std::optional<std::string> key = std::move(r.api_key);
        auto reply = co_await save_open_router_settings(*services, std::move(key));
        co_return std::vector<ServerMessage>{std::move(reply)};
      });
  table.on<client_message::InitCluster>(
      [services](RequestContext, client_message::InitCluster& r) -> asio::awaitable<std::vector<ServerMessage>> {
        client_message::InitCluster request = std::move(r);
        co_return co_await init_cluster(*services, std::move(request));
      });
  // Answers with a Result instead of a list of replies, because adopt_node sends its
  // acknowledgement itself: it must know that it was handed over before it schedules a restart.
  table.on<client_message::AdoptNode>(
      [services](RequestContext ctx, client_message::AdoptNode& r) -> asio::awaitable<Result<void>> {
        client_message::AdoptNode request = std::move(r);
        // Refers to `ctx`, a by-value parameter in this coroutine's frame, so it is valid only
        // until adopt_node has finished and must not be kept longer.
        const std::function<Result<void>(const ServerMessage&)> deliver = [&ctx](const ServerMessage& reply) {
          return server::send_to_client(ctx.out, reply);
        };
        co_return co_await adopt_node(*services, std::move(request), deliver);
      });
  table.on<client_message::RemoveNode>(
      [services](RequestContext, client_message::RemoveNode& r) -> asio::awaitable<std::vector<ServerMessage>> {
        client_message::RemoveNode request = std::move(r);
        co_return co_await remove_node(*services, std::move(request));
      });
  table.on<client_message::RotateClusterToken>(
      [services](RequestContext, client_message::RotateClusterToken& r) -> asio::awaitable<std::vector<ServerMessage>> {
        std::vector<Uuid> exclude = std::move(r.exclude);
        ServerMessage reply = co_await rotate_cluster_token(*services, std::move(exclude));
        co_return std::vector<ServerMessage>{std::move(reply)};
      });
  add_roster_handlers(table, services);
}

}  // namespace wendro::daemon::cluster_formation
