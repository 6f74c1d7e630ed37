// The dispatcher every client connection hands its requests to (daemon/startup/requests/services.hpp):
// on its own, since the request table it builds is most of what the session services compile.

#include "daemon/startup/requests/services.hpp"

#include <string>
#include <utility>

#include "daemon/files/file_handlers.hpp"
#include "daemon/knowledge/requests/dispatch.hpp"
#include "daemon/node_update/self_update.hpp"
#include "daemon/server/dispatch/dispatch.hpp"
#include "daemon/session_control/control_handlers.hpp"
#include "daemon/startup/cluster/forwarding.hpp"
#include "daemon/startup/wiring/member_files.hpp"
#include "daemon/startup/wiring/services/usage.hpp"
#include "daemon/usage/handlers/usage_requests.hpp"
#include "daemon/startup/requests/handlers.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/watch_api/watch_services.hpp"
#include "util/version.hpp"

namespace wendro::daemon {

// Builds the record in an order set by deps: the calls that read a service from it, the handlers
// for forwarded requests among them, come before the table builder, which takes deps by move. A
// service needed here must be read before that move, since its pointer is null afterwards.
std::shared_ptr<server::DispatchServices> dispatch_services(const std::shared_ptr<ServerState>& state, RequestHandlerDeps deps) {
  auto dispatch = std::make_shared<server::DispatchServices>();
  auto forwarder = give_requests_the_cluster(*state, deps);
  auto control = control_services(state, deps.supervision, deps.projects, forwarder);
  auto admin = node_admin_services(state, deps.cluster);
  auto forwarded_here = files::forwarded_file_handlers(deps.file_access);  // a peer's file requests stop here
  forwarded_here.merge(session_control::forwarded_input_handlers(control));  // checked for the connection that typed
  // The null cluster differs from the client table, which passes deps.cluster at the same place:
  // usage requests forwarded by a peer are served with no forwarder of their own.
  forwarded_here.merge(usage::forwarded_usage_handlers(usage_with_cluster(deps.usage, nullptr)));  // collection only
  if (deps.knowledge) forwarded_here.merge(knowledge::forwarded_ai_setup_handlers(deps.knowledge));  // this node's set-up
  auto table = build_request_handlers(state->sessions, std::move(control), std::move(admin), std::move(deps));
  table = route_requests_through_cluster(*state, std::move(forwarder), std::move(table), *dispatch, std::move(forwarded_here));
  // Filled after the routing step, so the watch handlers get the routed table and not the one
  // built first, and before the move below empties the pointer.
  if (state->watch) state->watch->handlers->fill(table);
  dispatch->daemon_version = std::string(kVersion);
  // A weak reference, so the dispatcher does not keep the update state alive. Without node_update
  // it stays empty, lock() gives null and noting activity does nothing.
  std::weak_ptr<node_update::UpdateState> activity = state->node_update ? state->node_update->state : nullptr;
  dispatch->note_user_activity = [activity] {
    if (auto updates = activity.lock()) updates->note_user_active();
  };
  dispatch->handlers = std::move(table);
  // The workers are obtained once, when this closure is made, and every member request then runs
  // through that same object.
  dispatch->member_files = [workers = member_file_workers(state)](const MemberIdentity& member, ClientMessage request) {
    return workers->run_member_file_request(member, std::move(request));
  };
  return dispatch;
}

}  // namespace wendro::daemon
