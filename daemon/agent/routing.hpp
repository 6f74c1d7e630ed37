#pragma once
// Which node serves an agent request. Each durable agent is served by one node at a time: the
// node it is pinned to, else the node it runs on now (its runtime node), else the node the
// client reached. A request for an agent served elsewhere is carried there and that node's
// replies are relayed; everything else is answered by this node's own agent handlers.
//
// Two forms: the connection path (`route_agent_request`, replies go to the client as they come)
// and the reply-list path (`route_agent_request_for_replies`, for the daemon's own callers and
// for requests a peer forwarded here), which never fails: every failure is an `error` reply.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/forward/place_routing.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

inline constexpr std::chrono::seconds kLinkWaitWindow{20};
inline constexpr std::chrono::milliseconds kLinkWaitStep{250};

// When an agent request first found a node (some agent's runtime node) without a peer link.
// One entry per node, kept for the daemon's life; a request that sees the node linked again
// removes it, so the 20 s window opens once per outage.
class LinkWaitTable {
 public:
  // The wait left for `node`, starting its window at `now` when it has none.
  std::chrono::steady_clock::duration remaining(const Uuid& node, std::chrono::steady_clock::time_point now);
  void linked(const Uuid& node);

 private:
  std::mutex mutex_;
  std::map<Uuid, std::chrono::steady_clock::time_point> first_unlinked_;
};

struct AgentRouting {
  // None: a standalone daemon, every agent is served here.
  std::shared_ptr<server::PeerForwarder> cluster;
  // None: the daemon runs without agent storage.
  db::DatabaseHandle db;
  // Where the store is read; none: read on the calling thread.
  boost::asio::thread_pool* blocking = nullptr;
  std::shared_ptr<LinkWaitTable> link_waits = std::make_shared<LinkWaitTable>();
  // The display name of a cluster member without a link; none or empty: "node {id}".
  std::function<std::optional<std::string>(const Uuid&)> member_name;
  // This node's answer to an `open_agent` from its own copy of the agent.
  std::function<boost::asio::awaitable<std::vector<ServerMessage>>(const ClientMessage&)> serve_agent_request_locally;
  // Forgets an agent here as a deletion does (its session, row, tombstone, removal in the cluster
  // state, clients told); none: only the row goes.
  std::function<boost::asio::awaitable<Result<void>>(const Uuid&)> forget_agent;
};

// The 42 kinds the router serves.
bool is_routed_agent_kind(ClientMessageKind kind);
// The agent a request names: `agent_id`, the receiving agent of `send_agent_from_agent`, the
// lead of the team kinds; none for the five kinds that name no agent and for other kinds.
std::optional<Uuid> agent_id_of_request(const ClientMessage& request);

struct AgentRoute {
  bool remote = false;  // the node is another one
  std::optional<Uuid> node;
};
// The node a request wants: a node-addressed kind's own node, the stored agent's pin for the
// agent-addressed kinds. Errors: "agent storage is unavailable", "agent {} not found", the
// store's, and on a standalone daemon "This agent is pinned to node {}, which is unavailable.
// Remove the pin to use this node."
boost::asio::awaitable<Result<AgentRoute>> agent_route_for_request(const AgentRouting& routing,
                                                                   const ClientMessage& request);

bool is_node_linked(const AgentRouting& routing, const Uuid& node);

// The runtime node of an unpinned agent that runs on a linked peer; none: serve it here. The
// four message and turn kinds wait up to the rest of the node's 20 s window for its link.
boost::asio::awaitable<std::optional<Uuid>> resolve_agent_node(const AgentRouting& routing,
                                                               const ClientMessage& request);

// The daemon's own request for an agent another node serves (its pin, else its runtime node
// on a linked peer): that node's replies, or one `error` when the pinned node is offline. None
// when this node serves the agent: the caller serves it here. Never serves it locally itself,
// so a caller may hold the agent's delivery lock.
boost::asio::awaitable<std::optional<std::vector<ServerMessage>>> forward_when_served_elsewhere(
    std::shared_ptr<const AgentRouting> routing, ClientMessage request);

// A forwarded request's reply on its way to the client: an `agent_deleted` drops this node's
// copy of that agent first.
boost::asio::awaitable<Result<void>> relay_forwarded_agent_reply(const AgentRouting& routing, const ServerMessage& reply,
                                                                 const server::ClientOutbound& out);

// `agent_deleted` for a request naming an agent this node deleted (no row, a tombstone); none
// otherwise, and when a read fails (logged): the request is then served as usual. Blocking.
std::optional<ServerMessage> deleted_agent_reply(db::Database& store, const ClientMessage& request);

// Serves an agent request on this node with `local`, the node's handler of its kind (which
// sends its replies); never forwards. A kind outside `list_agents` and the routed agent kinds is
// refused with "not an agent request", and nothing is sent.
boost::asio::awaitable<Result<void>> dispatch_agent_request(const server::RequestHandler& local, server::RequestContext ctx,
                                                            ClientMessage request);

// The connection path: forward and relay, or `local` (this node's handler of the kind). An
// error only when a reply could not be delivered or the local handler failed.
boost::asio::awaitable<Result<void>> route_agent_request(const AgentRouting& routing, server::RequestContext ctx,
                                                         ClientMessage request, const server::RequestHandler& local);

// The reply-list path: decides the node, forwards (the replies as they came) or serves here.
boost::asio::awaitable<std::vector<ServerMessage>> route_agent_request_for_replies(const AgentRouting& routing,
                                                                                  ClientMessage request,
                                                                                  const server::RequestHandler& local);
// Serves here (a request another node forwarded, or one routing kept): an agent this node
// deleted answers `agent_deleted`; an agent pinned elsewhere meanwhile answers "Chat pin
// changed to node {}; reopen the agent and retry.".
boost::asio::awaitable<std::vector<ServerMessage>> serve_agent_request_for_replies(const AgentRouting& routing,
                                                                                  ClientMessage request,
                                                                                  const server::RequestHandler& local);

// The connection path against a private queue: the replies as a list, a failure as a final
// `error`; texts that do not read back are logged ("invalid internal agent response") and
// left out, terminal output is dropped.
boost::asio::awaitable<std::vector<ServerMessage>> internal_agent_request(const AgentRouting& routing,
                                                                        ClientMessage request,
                                                                        const server::RequestHandler& local);
// The collected JSON texts of one request read back as replies.
std::vector<ServerMessage> collect_internal_replies(const std::vector<std::string>& texts);

// The router of the agent place: `route_agent_request` around the local handler
// (`delete_agent` stays unrouted).
server::PlaceRouter agent_place_router(std::shared_ptr<const AgentRouting> routing);

// The routed handlers of the agent kinds `table` serves, for a client connection's table
// (`delete_agent` stays unrouted). Forwarded requests keep the unrouted table.
std::map<ClientMessageKind, server::RequestHandler> route_agent_handlers(const server::HandlerTable& table,
                                                                         std::shared_ptr<const AgentRouting> routing);

// The same kinds served for requests a peer forwarded here: through
// `serve_agent_request_for_replies`, never forwarded again.
std::map<ClientMessageKind, server::RequestHandler> serve_agent_handlers(const server::HandlerTable& table,
                                                                         std::shared_ptr<const AgentRouting> routing);

}  // namespace wendro::daemon::agent
