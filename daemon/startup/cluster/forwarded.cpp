// What peers' forwarded requests are served with: the unrouted handlers, the agent kinds served
// here and never forwarded again, this node's own change history, and the kinds only peers
// send. Apart from daemon/startup/cluster/forwarding.cpp, which routes what clients reach: each half
// compiles its own handlers and coroutines.

#include "daemon/startup/cluster/forwarding.hpp"

#include <utility>

#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/agent/routing.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/scheduler/failover/sync.hpp"
#include "daemon/scheduler/moves/moves.hpp"
#include "daemon/server/dispatch/forward/session.hpp"
#include "daemon/server/dispatch/forward/forwarded_history.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/client_message/sessions.hpp"
#include "util/version.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

void serve_forwarded_requests(const ServerState& state, const server::HandlerTable& handlers,
                              const std::shared_ptr<const agent::AgentRouting>& agents_routing,
                              std::map<ClientMessageKind, server::RequestHandler> forwarded_here) {
  auto served_here = agent::serve_agent_handlers(handlers, agents_routing);
  served_here.merge(forwarded_here);
  // A peer asks this node for its own change history, never for the cluster's again.
  if (state.cluster_node) served_here.merge(server::forwarded_history_handlers(handlers, state.cluster_node->node_id()));
  auto peer_handlers = server::route_session_handlers(handlers, server::SessionRouting{}, std::move(served_here));
  server::ForwardedServices served{.handlers = peer_handlers, .daemon_version = std::string(kVersion)};
  if (auto scheduler = state.scheduler) {
    // A standby copy's sync and a task move's steps come from peers only.
    served.peer_only[ClientMessageKind::SyncTaskReplica] = [scheduler](server::RequestContext ctx,
                                                                       ClientMessage request) -> asio::awaitable<Result<void>> {
      const auto* sync = request.get<client_message::SyncTaskReplica>();
      if (!sync) co_return fail("not a sync_task_replica request");
      auto reply = co_await scheduler::handle_sync_task_replica(scheduler, *sync);
      co_return server::send_to_client(ctx.out, reply);
    };
    served.peer_only[ClientMessageKind::TaskMoveStep] = [scheduler](server::RequestContext ctx,
                                                                    ClientMessage request) -> asio::awaitable<Result<void>> {
      const auto* move = request.get<client_message::TaskMoveStep>();
      if (!move) co_return fail("not a task_move_step request");
      auto reply = co_await scheduler::handle_task_move_step(scheduler, move->step);
      co_return server::send_to_client(ctx.out, reply);
    };
  }
  if (state.cluster_node) served.node_id = state.cluster_node->node_id();
  std::weak_ptr<cluster::ClusterNode> node = state.cluster_node;
  served.may_control = [node](const Uuid& peer) {
    auto n = node.lock();
    return !n || n->state().may_control(peer);
  };
  if (state.shared_config) {
    served.gate_view = [config = state.shared_config] {
      server::ForwardedGateView view;
      auto snapshot = config->snapshot();
      if (snapshot->cluster && snapshot->cluster->node_id) view.own_id = snapshot->cluster->node_id->to_string();
      view.own_name = snapshot->display_name && !snapshot->display_name->empty() ? *snapshot->display_name : view.own_id;
      view.vaults = snapshot->vaults;
      return view;
    };
  }
  std::weak_ptr<SessionManager> sessions = state.sessions;
  served.session_is_gone = [sessions](const Uuid& id) {
    auto s = sessions.lock();
    return s && !s->session_is_live(id) && !s->is_owned_here(id);
  };
  served.retract_session = [sessions](const Uuid& id) {
    if (auto s = sessions.lock()) session::retract_session(*s, id);
  };
  state.forwarded_requests->fill(std::move(served));
}

}  // namespace wendro::daemon
