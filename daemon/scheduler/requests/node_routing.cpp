#include "daemon/scheduler/requests/node_routing.hpp"

#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/sessions.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;
namespace cm = client_message;
using K = ClientMessageKind;

namespace {

constexpr K kNodeNamedTaskKinds[] = {K::CreateTask,  K::UpdateTask,    K::DeleteTask, K::CancelTask,
                                     K::TriggerTask, K::ClearTaskRuns, K::GetTask,    K::ListTaskRuns};

// The request's `node_id` text; null for a kind without one.
const std::optional<std::string>* node_text_of(const ClientMessage& request) {
  if (const auto* r = request.get<cm::CreateTask>()) return &r->node_id;
  if (const auto* r = request.get<cm::UpdateTask>()) return &r->node_id;
  if (const auto* r = request.get<cm::DeleteTask>()) return &r->node_id;
  if (const auto* r = request.get<cm::CancelTask>()) return &r->node_id;
  if (const auto* r = request.get<cm::TriggerTask>()) return &r->node_id;
  if (const auto* r = request.get<cm::ClearTaskRuns>()) return &r->node_id;
  if (const auto* r = request.get<cm::GetTask>()) return &r->node_id;
  if (const auto* r = request.get<cm::ListTaskRuns>()) return &r->node_id;
  return nullptr;
}

}  // namespace

Result<std::optional<Uuid>> task_request_node(const ClientMessage& request) {
  const auto* text = node_text_of(request);
  if (!text || !*text) return std::optional<Uuid>{};
  auto node = Uuid::parse(**text);
  if (!node) return fail("invalid node_id: expected a UUID");
  return std::optional<Uuid>(*node);
}

std::map<ClientMessageKind, server::RequestHandler> route_task_requests_by_node(
    const server::HandlerTable& table, std::shared_ptr<server::PeerForwarder> cluster) {
  std::map<ClientMessageKind, server::RequestHandler> routed;
  if (!cluster) return routed;
  for (K kind : kNodeNamedTaskKinds) {
    const server::RequestHandler* found = table.find(kind);
    if (!found) continue;
    routed[kind] = [cluster, local = *found](server::RequestContext ctx,
                                             ClientMessage request) -> asio::awaitable<Result<void>> {
      auto node = task_request_node(request);
      if (!node) co_return server::send_to_client(ctx.out, server::error_reply(node.error().chain().front()));
      if (!*node || *node == cluster->local_node()) co_return co_await local(ctx, std::move(request));
      const Uuid target = **node;
      auto replies = co_await server::forward_task_request(cluster.get(), std::move(request), target);
      co_return server::send_all_to_client(ctx.out, replies);
    };
  }
  return routed;
}

}  // namespace wendro::daemon::scheduler
