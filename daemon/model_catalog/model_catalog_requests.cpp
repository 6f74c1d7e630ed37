/*
 * Answers a model-list request from the local catalogue or passes it to a peer. The registered
 * handler first asks model_list_peer whether the request names another node. If so, and a cluster
 * forwarder exists, the request goes there and the answer is fitted to what the client asked.
 * Otherwise the local handler runs, on the blocking pool when there is one, and checks the node id
 * again before it lists. A bad or foreign id that was not forwarded therefore ends as an error
 * reply, not as this node's models.
 */
#include "daemon/model_catalog/model_catalog_requests.hpp"

#include <fmt/format.h>

#include "daemon/model_catalog/provider_defaults.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "util/run_blocking.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/agents/teams.hpp"

namespace wendro::daemon::model_catalog {

ServerMessage model_list_error(const client_message::ListAgentModels& request, std::string error) {
  return ServerMessage::make(server_message::AgentModelList{.provider = request.provider,
                                                            .node_id = request.node_id,
                                                            .models = {},
                                                            .defaults = {},
                                                            .fetched_at = Timestamp::now(),
                                                            .error = std::move(error)});
}

// The order of the checks decides the message: no id is served here even outside a cluster, and
// outside a cluster an id is refused before it is parsed.
std::optional<std::string> model_list_route_error(const std::optional<std::string>& node_id,
                                                  const std::optional<Uuid>& this_node) {
  if (!node_id) return std::nullopt;
  if (!this_node) return std::string("cannot route model list to an explicit node while this daemon is not clustered");
  auto node = Uuid::parse(*node_id);
  if (!node) return std::string("invalid node_id: expected a UUID");
  if (*node == *this_node) return std::nullopt;
  return fmt::format("the model list of node {} is not served from this node", node->to_string());
}

// None covers four cases: no id, no cluster, an unparsable id and this node's own id. The caller
// need not tell them apart, because the local path runs model_list_route_error on the same id.
std::optional<Uuid> model_list_peer(const std::optional<std::string>& node_id, const std::optional<Uuid>& this_node) {
  if (!node_id || !this_node) return std::nullopt;
  auto node = Uuid::parse(*node_id);
  if (!node || *node == *this_node) return std::nullopt;
  return *node;
}

ServerMessage model_list_from_peer(const client_message::ListAgentModels& request, ServerMessage reply) {
  // The pointer leads into reply itself, so the edit below changes the message that is returned.
  if (auto* list = reply.payload.get<server_message::AgentModelList>()) {
    // The peer answered for itself; the client asked by node.
    list->node_id = request.node_id;
    return reply;
  }
  if (const auto* error = reply.get<server_message::Error>()) return model_list_error(request, error->message);
  return reply;
}

ServerMessage handle_list_agent_models(ModelCatalog& catalog, const std::optional<Uuid>& this_node,
                                       const client_message::ListAgentModels& request) {
  // Refusing before the catalogue is touched means a misrouted request starts no probe.
  if (auto refused = model_list_route_error(request.node_id, this_node)) return model_list_error(request, *refused);
  auto listed = catalog.list(request.provider, request.refresh);
  std::optional<std::string> filter;
  // read_provider_defaults compares exact names, so the filter must be normalised first: " Codex"
  // becomes "codex", and an unknown name becomes "claude" and gets that program's defaults. The
  // reply still repeats the provider as the client wrote it.
  if (request.provider) filter = normalize_provider(*request.provider);
  auto defaults = read_provider_defaults(std::nullopt, filter);
  return ServerMessage::make(server_message::AgentModelList{.provider = request.provider,
                                                            .node_id = request.node_id,
                                                            .models = std::move(listed.models),
                                                            .defaults = std::move(defaults),
                                                            .fetched_at = listed.fetched_at,
                                                            .error = std::nullopt});
}

void add_model_catalog_handlers(server::HandlerTable& table, std::shared_ptr<ModelCatalog> catalog,
                                std::optional<Uuid> this_node, boost::asio::thread_pool* blocking,
                                std::shared_ptr<server::PeerForwarder> cluster) {
  // The shared pointers are held by the closure, but blocking is a plain pointer, so the pool must
  // outlive the handler. A coroutine lambda reads its captures from the closure, so the closure
  // must also outlive any request still running.
  table.on<client_message::ListAgentModels>(
      [catalog, this_node, blocking, cluster](server::RequestContext,
                                              const client_message::ListAgentModels& request) -> boost::asio::awaitable<ServerMessage> {
        if (auto peer = model_list_peer(request.node_id, this_node); peer && cluster) {
          // The peer lists its own catalogue: the request goes without the node.
          auto forwarded = request;
          // Only the copy loses its node; the original request keeps it for model_list_from_peer
          // to put back.
          forwarded.node_id.reset();
          const ClientMessage carried = ClientMessage::make(std::move(forwarded));
          const Uuid node = *peer;
          server::RefusalReply refusal = [&request](std::string why) { return model_list_error(request, std::move(why)); };
          auto reply = co_await server::forward_request_to_node(cluster.get(), node, carried, server::kNotInCluster, refusal);
          co_return model_list_from_peer(request, std::move(reply));
        }
        if (!blocking) co_return handle_list_agent_models(*catalog, this_node, request);
        // Capturing by reference works because the coroutine waits for run to finish before its
        // frame goes away.
        auto run = [&] { return handle_list_agent_models(*catalog, this_node, request); };
        co_return co_await run_blocking(*blocking, run);
      });
}

}  // namespace wendro::daemon::model_catalog
