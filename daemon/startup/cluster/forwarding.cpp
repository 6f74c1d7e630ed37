#include "daemon/startup/cluster/forwarding.hpp"

#include "daemon/startup/wiring/forge.hpp"
#include "daemon/startup/wiring/services/factory_share.hpp"
#include "daemon/startup/agents/internal_requests.hpp"
#include "daemon/startup/phases/steps.hpp"
#include "daemon/server/dispatch/forward/node_place.hpp"
#include "daemon/startup/cluster/node_carries.hpp"
#include "daemon/server/dispatch/forward/place_routing.hpp"
#include "cluster/link/peer_transport.hpp"
#include "daemon/agent/manage/record_requests.hpp"
#include "daemon/agent/messaging/messages.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/agent/routing.hpp"
#include "daemon/cluster_bridge/cluster_forwarder.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/reports/fan_out.hpp"
#include "daemon/server/dispatch/forward/session.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "daemon/scheduler/requests/listing.hpp"
#include "daemon/server/dispatch/forward/cluster_lists.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/reports.hpp"
#include "protocol/server_message/tasks.hpp"
#include "daemon/session_files/upload_relay.hpp"
#include "daemon/change_history/change_services.hpp"
#include "daemon/files/files_services.hpp"
#include "daemon/git/services.hpp"
#include "daemon/factory/handlers/requests.hpp"
#include "daemon/voice/requests.hpp"
#include "daemon/knowledge/requests/services.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

std::shared_ptr<server::PeerForwarder> give_requests_the_cluster(const ServerState& state, RequestHandlerDeps& deps) {
  if (!state.cluster_node || !state.sessions) return nullptr;
  auto forwarder = std::make_shared<cluster_bridge::ClusterForwarder>(state.cluster_node, state.sessions);
  const Uuid here = state.cluster_node->node_id();
  deps.cluster = forwarder;
  if (deps.voice) {
    auto voice = std::make_shared<voice::VoiceServices>(*deps.voice);
    voice->cluster = forwarder;
    voice->node_id = here;
    deps.voice = std::move(voice);
  }
  if (deps.knowledge) {
    auto knowledge = std::make_shared<knowledge::KnowledgeServices>(*deps.knowledge);
    knowledge->cluster = forwarder;
    knowledge->node_id = here;
    deps.knowledge = std::move(knowledge);
  }
  if (deps.file_access) {
    auto access = std::make_shared<files::FilesServices>(*deps.file_access);
    access->peers = forwarder;
    access->cluster_node_id = here;
    access->node_label = nullptr;  // replies name this node
    deps.file_access = std::move(access);
  }
  if (deps.factory) {
    // Factory requests about a project another node runs go to that node.
    auto factory = std::make_shared<factory::FactoryRequestServices>(*deps.factory);
    factory->cluster = forwarder;
    bind_share_requests(state, *factory, forwarder);
    deps.factory = std::move(factory);
  }
  if (deps.git) {
    // Git on a project another node serves, and a clone for another node, go to that node.
    auto git = std::make_shared<git::GitServices>(*deps.git);
    git->peers = forwarder;
    git->node_id = here;
    deps.git = std::move(git);
  }
  if (deps.change_history) {
    auto history = std::make_shared<change_history::ChangeHistoryServices>(*deps.change_history);
    history->peers = forwarder;
    history->cluster_node_id = here;
    std::weak_ptr<cluster::ClusterNode> node = state.cluster_node;
    history->linked_peers = [node] {
      auto n = node.lock();
      return n ? n->transport().linked_peers() : std::vector<Uuid>{};
    };
    // A peer that linked once and is gone now is named unreachable in the cluster's list
    // rather than silently left out of it.
    history->known_peers = [node] {
      std::vector<Uuid> peers;
      if (auto n = node.lock())
        for (const auto& link : n->transport().known_peers()) peers.push_back(link.node_id);
      return peers;
    };
    deps.change_history = std::move(history);
  }
  return forwarder;
}

namespace {

std::shared_ptr<const agent::AgentRouting> agent_routing(const ServerState& state,
                                                         std::shared_ptr<server::PeerForwarder> forwarder) {
  auto routing = std::make_shared<agent::AgentRouting>();
  routing->cluster = std::move(forwarder);
  routing->db = state.db;
  routing->blocking = state.blocking;
  if (auto agents = state.agents) {
    // An agent pinned to a node without a link opens from this node's copy.
    routing->serve_agent_request_locally = [agents](const ClientMessage& request) -> asio::awaitable<std::vector<ServerMessage>> {
      const auto* open = request.get<client_message::OpenAgent>();
      if (!open) co_return std::vector<ServerMessage>{};
      const Uuid agent_id = open->agent_id;
      const auto since = open->since;
      auto reply = co_await agent::agent_history_reply(agents, agent_id, since);
      if (!reply) co_return std::vector<ServerMessage>{server::error_reply(reply.error().chain().front())};
      co_return std::vector<ServerMessage>{std::move(*reply)};
    };
    // An agent its serving node reports deleted is forgotten here as a deletion would.
    routing->forget_agent = [agents](const Uuid& agent_id) { return agent::handle_delete_agent(agents, agent_id); };
  }
  return routing;
}

std::optional<ScheduleTarget> scheduled_send_target(const ClientMessage& request) {
  namespace cm = client_message;
  if (const auto* p = request.get<cm::ScheduleSend>()) return p->target;
  if (const auto* p = request.get<cm::ListScheduledSends>()) return p->target;
  if (const auto* p = request.get<cm::UpdateScheduledSend>()) return p->target;
  if (const auto* p = request.get<cm::SendScheduledNow>()) return p->target;
  if (const auto* p = request.get<cm::CancelScheduledSend>()) return p->target;
  return std::nullopt;
}

bool is_linked(const server::PeerForwarder& cluster, const Uuid& node) {
  const auto peers = cluster.linked_peers();
  return std::find(peers.begin(), peers.end(), node) != peers.end();
}

std::optional<Uuid> other_node(const server::PeerForwarder& cluster, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto node = Uuid::parse(*text);
  if (!node || *node == cluster.local_node()) return std::nullopt;
  return *node;
}

// The node that holds a scheduled send's target, when another node does: a terminal's owner; an
// agent's pin (refused while that node is offline), else the peer it runs on when linked. None:
// this node serves it (and answers for a target it does not know).
asio::awaitable<Result<std::optional<Uuid>>> scheduled_send_node(const server::PeerForwarder& cluster,
                                                                 const db::DatabaseHandle& store,
                                                                 asio::thread_pool* blocking, const ClientMessage& request) {
  using Out = std::optional<Uuid>;
  const auto target = scheduled_send_target(request);
  if (!target) co_return Out{};
  if (const auto* session = std::get_if<ScheduleTarget::Session>(&target->v)) {
    const auto owner = cluster.session_owner(session->session_id);
    if (owner.known && owner.owner && *owner.owner != cluster.local_node()) co_return Out{*owner.owner};
    co_return Out{};
  }
  if (!store) co_return Out{};
  const Uuid agent_id = std::get<ScheduleTarget::Agent>(target->v).agent_id;
  const std::string id = agent_id.to_string();
  db::Database& db = *store;
  // Read in two steps: GCC 12 destroys a value a conditional with co_await yields while it is
  // still in use.
  Result<std::optional<db::AgentInfoRow>> stored = std::nullopt;
  if (blocking) stored = co_await run_blocking(*blocking, [&] { return db::load_agent(db, id); });
  else stored = db::load_agent(db, id);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return failf("agent {} not found", id);
  if (auto pin = other_node(cluster, (*stored)->pinned_node_id)) {
    if (!is_linked(cluster, *pin)) co_return failf("the agent is pinned to node {}, which is offline", pin->to_string());
    co_return Out{*pin};
  }
  if ((*stored)->pinned_node_id) co_return Out{};
  if (auto runtime = other_node(cluster, (*stored)->runtime_node_id); runtime && is_linked(cluster, *runtime))
    co_return Out{*runtime};
  co_return Out{};
}

// Scheduled sends are kept and fired by the node that holds their target.
void route_scheduled_sends(const ServerState& state, const server::HandlerTable& handlers,
                           std::shared_ptr<server::PeerForwarder> forwarder,
                           std::map<ClientMessageKind, server::RequestHandler>& replacing) {
  for (ClientMessageKind kind : {ClientMessageKind::ScheduleSend, ClientMessageKind::ListScheduledSends,
                                 ClientMessageKind::UpdateScheduledSend, ClientMessageKind::SendScheduledNow,
                                 ClientMessageKind::CancelScheduledSend}) {
    const server::RequestHandler* found = handlers.find(kind);
    if (!found || replacing.contains(kind)) continue;
    replacing[kind] = [forwarder, store = state.db, blocking = state.blocking, local = *found](
                          server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      auto node = co_await scheduled_send_node(*forwarder, store, blocking, request);
      if (!node) co_return server::send_to_client(ctx.out, server::error_reply(node.error().to_string()));
      if (!*node) co_return co_await local(ctx, std::move(request));
      const Uuid target = **node;
      auto replies = co_await server::forward_and_parse_reply(forwarder.get(), std::move(request), "scheduled send node", target);
      co_return server::send_all_to_client(ctx.out, replies);
    };
  }
}

}  // namespace

std::shared_ptr<server::HandlerTable> route_requests_through_cluster(const ServerState& state,
                                                                     std::shared_ptr<server::PeerForwarder> forwarder,
                                                                     std::shared_ptr<server::HandlerTable> handlers,
                                                                     server::DispatchServices& dispatch,
                                                                     std::map<ClientMessageKind, server::RequestHandler> forwarded_here) {
  if (!forwarder) return handlers;
  dispatch.cluster = forwarder.get();
  server::SessionRouting routing{.cluster = forwarder};
  if (auto* blocking = state.blocking) {
    routing.relay_uploads = [forwarder, blocking](const Uuid& node, const ClientMessage& request) -> asio::awaitable<Result<void>> {
      auto dir = ensure_data_dir();
      if (!dir) co_return std::unexpected(std::move(dir.error()));
      co_return co_await session_files::relay_upload_to_serving_node(*forwarder, node, request, *dir, *blocking);
    };
  }
  std::map<ClientMessageKind, server::RequestHandler> replacing;
  route_forge_requests_through_cluster(state, forwarder, replacing);
  if (auto scheduler = state.scheduler) {
    // The cluster's task list: this node's tasks, every linked peer's and the standby copies
    // kept here, merged. Peers serve a forwarded list from the unrouted table: their own only.
    replacing[ClientMessageKind::ListTasks] = [scheduler](server::RequestContext ctx,
                                                           ClientMessage) -> asio::awaitable<Result<void>> {
      auto replies = co_await scheduler::collect_cluster_task_list(scheduler);
      co_return server::send_all_to_client(ctx.out, replies);
    };
  }
  if (const auto* local = handlers->find(ClientMessageKind::GetNotifications)) {
    // This node's alerts and every linked peer's; peers answer from their own log.
    replacing[ClientMessageKind::GetNotifications] = [local = *local, forwarder](
                                                         server::RequestContext ctx,
                                                         ClientMessage request) -> asio::awaitable<Result<void>> {
      const auto* asked = request.get<client_message::GetNotifications>();
      const std::int64_t since = asked ? asked->since_ms : 0;
      auto texts = co_await server::collect_handler_replies(local, std::move(request));
      for (auto& text : texts) {
        auto reply = read_server_message(text);
        if (!reply || !reply->get<server_message::Notifications>()) {
          if (auto queued = ctx.out.queue_text(std::move(text)); !queued) co_return queued;
          continue;
        }
        auto merged = co_await server::add_peer_notifications(forwarder, std::move(*reply), since);
        if (auto sent = server::send_to_client(ctx.out, merged); !sent) co_return sent;
      }
      co_return Result<void>{};
    };
  }
  // SSH records and project imports of another node are that node's to serve.
  route_node_named_kinds(*handlers, forwarder, replacing);
  route_scheduled_sends(state, *handlers, forwarder, replacing);
  // Report requests go to the node that stores the report; the feed is the whole cluster's.
  reports::route_report_handlers(replacing, state.reports, forwarder);
  // One routing by the kind table's serve column: session requests go to the session's owner,
  // agent requests to the node that serves the agent (its pin, else where it runs).
  auto agents_routing = agent_routing(state, forwarder);
  server::PlaceRouting places;
  places.routers[ServeRule::session] = server::session_place_router(std::move(routing));
  places.routers[ServeRule::agent] = agent::agent_place_router(agents_routing);
  places.routers[ServeRule::node] = server::node_place_router({.cluster = forwarder, .carries = node_kind_carries()});
  places.replacing = std::move(replacing);
  for (ClientMessageKind kind : server::kinds_without_route(*handlers, places)) {
    // A kind whose place names another node but that nothing routes would be answered here
    // as if this node served it.
    start_log().error("request kind has a cluster place but no route", {kv("kind", ClientMessage::of(kind).tag())});
  }
  auto routed = server::route_by_place(*handlers, places);
  if (auto agents = state.agents; agents && agents->messages) {
    // Idle notices and teammate stops take the route a client's request would, and a waiting
    // message goes to the node that serves its agent rather than into this node's copy.
    agents->messages->serve_requests_with(routed);
    // Held weakly: the routing holds the agent services, which hold this hook.
    agents->messages->route_elsewhere_with(
        [weak = std::weak_ptr<const agent::AgentRouting>(agents_routing)](ClientMessage request) {
          return agent::forward_when_served_elsewhere(weak.lock(), std::move(request));
        });
  }
  if (auto internal = state.internal_agent_requests) {
    // The daemon's own agent requests take the route a client's would: the routed table's own
    // handler. Held weakly: the server state holds the slot, and the table's handlers the state.
    internal->fill([weak = std::weak_ptr<const server::HandlerTable>(routed)](
                       ClientMessage request) -> asio::awaitable<std::vector<ServerMessage>> {
      auto table = weak.lock();
      if (!table) co_return std::vector<ServerMessage>{server::error_reply("the daemon is shutting down")};
      const server::RequestHandler* found = table->find(request.kind);
      if (!found) co_return std::vector<ServerMessage>{server::error_reply(server::not_served_text(request.tag()))};
      const server::RequestHandler handler = *found;
      auto texts = co_await server::collect_handler_replies(handler, std::move(request));
      co_return agent::collect_internal_replies(texts);
    });
  }
  // A forwarded agent request is served here, unless its agent was deleted or pinned
  // elsewhere since the sender chose this node.
  if (state.forwarded_requests) serve_forwarded_requests(state, *handlers, agents_routing, std::move(forwarded_here));
  return routed;
}

}  // namespace wendro::daemon
