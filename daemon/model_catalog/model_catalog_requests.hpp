#pragma once
// The `list_agent_models` request: the catalogue's models (one provider, or all six) as
// `agent_model_list`, with the agent programs' own defaults from the daemon account's home. A
// request naming a node is answered here only when it names this node.

#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "daemon/model_catalog/model_catalog.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/teams_nodes.hpp"

namespace wendro::daemon::model_catalog {

// `this_node`: this node's cluster id; none when the daemon is not in a cluster. The listing
// (provider probes, settings files) runs on `blocking` when given, never on the loop. A request
// naming another node goes there through `cluster` (none: refused).
void add_model_catalog_handlers(server::HandlerTable& table, std::shared_ptr<ModelCatalog> catalog,
                                std::optional<Uuid> this_node = std::nullopt,
                                boost::asio::thread_pool* blocking = nullptr,
                                std::shared_ptr<server::PeerForwarder> cluster = nullptr);

// The reply: refused for a node this node cannot answer for, else the listing and the
// programs' defaults. Blocking (it may probe the providers).
ServerMessage handle_list_agent_models(ModelCatalog& catalog, const std::optional<Uuid>& this_node,
                                       const client_message::ListAgentModels& request);
// The reply to a request that could not be served: empty lists, the time now, the request's
// provider and node.
ServerMessage model_list_error(const client_message::ListAgentModels& request, std::string error);
// The other node a request names, when it names one (a valid id that is not this node's).
std::optional<Uuid> model_list_peer(const std::optional<std::string>& node_id, const std::optional<Uuid>& this_node);
// The client's reply from a peer's answer: its `agent_model_list` with the requested node put
// back, its `error` as an `agent_model_list` carrying the message.
ServerMessage model_list_from_peer(const client_message::ListAgentModels& request, ServerMessage reply);
// The refusal of a `node_id` this node cannot answer for, or none when it is served here.
std::optional<std::string> model_list_route_error(const std::optional<std::string>& node_id,
                                                  const std::optional<Uuid>& this_node);

}  // namespace wendro::daemon::model_catalog
