/*
 * Assembles the services a client connection works with, from stream hooks and liveness checks to
 * the table of request handlers. The handler dependencies are gathered first, then extended, lent
 * to the control, admin and file services, and at last moved into the table builder. The finished
 * table is wrapped with cluster routing, given to the watch handlers and moved into the
 * dispatcher, so the order of these steps matters.
 */
#include "daemon/startup/client_connections.hpp"

#include <string>

#include "daemon/auth/member_checks.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/files/file_handlers.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/node_update/self_update.hpp"
#include "daemon/project/project_file_watch.hpp"
#include "daemon/server/dispatch/dispatch.hpp"
#include "daemon/server/ws/client_session.hpp"
#include "daemon/session_streams/stream_handlers.hpp"
#include "daemon/startup/client_request_services.hpp"
#include "daemon/startup/cluster_forwarding_wiring.hpp"
#include "daemon/startup/connection_arms.hpp"
#include "daemon/startup/member_files_wiring.hpp"
#include "daemon/startup/request_handlers.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/watch_api/watch_services.hpp"
#include "util/clock.hpp"
#include "util/version.hpp"

namespace wendro::daemon {

std::shared_ptr<server::ClientSessionServices> client_session_services(const std::shared_ptr<ServerState>& state) {
  auto svc = std::make_shared<server::ClientSessionServices>();
  auto dispatch = std::make_shared<server::DispatchServices>();
  RequestHandlerDeps deps = request_handler_deps(state);
  svc->streams = session_streams::connection_stream_hooks(deps.streams, state->sessions);
  // A connection that ends also ends the project-file watches it still holds.
  deps.project_watches = std::make_shared<project::ProjectFileWatches>();
  // The earlier hook is moved into the capture before the new one is assigned, so both run when a
  // connection ends. The watch set is the one the request handlers receive through deps, which is
  // how the hook finds what they registered.
  svc->streams.ended = [then = std::move(svc->streams.ended), watches = deps.project_watches, projects = deps.projects,
                        ex = state->session_loop](const std::string& connection_id) {
    if (then) then(connection_id);
    project::end_connection_project_watches(watches, projects, ex, connection_id);
  };
  if (state->broadcasts) svc->session_killed = state->broadcasts->session_killed;
  svc->arms = connection_arms(*state);
  svc->connected_clients = deps.connected_clients;
  svc->stall_clock = state->host_stall;
  // Membership is judged against a fresh configuration snapshot and the current time at each call,
  // so a reload reaches connections already open. Without a configuration no member counts as
  // live, and without a feature service "team.members" counts as off.
  svc->member_live = [config = state->shared_config, features = state->features](const MemberIdentity& member) {
    if (!config) return false;
    const bool on = features && features->feature_enabled("team.members");
    return member_connection_still_valid(*config->snapshot(), member, on, Clock::real().now_system());
  };
  auto forwarder = give_requests_the_cluster(*state, deps);
  auto control = control_services(state, deps.supervision, deps.projects, forwarder);
  auto admin = node_admin_services(state, deps.cluster);
  // This and the lines above read deps, so they must come before the move into
  // build_request_handlers.
  auto files_here = files::forwarded_file_handlers(deps.file_access);  // a peer's file requests stop here
  auto table = build_request_handlers(state->sessions, std::move(control), std::move(admin), std::move(deps));
  table = route_requests_through_cluster(*state, std::move(forwarder), std::move(table), *dispatch, std::move(files_here));
  // The watch handlers get the table after cluster routing was added and before it is moved into
  // the dispatcher.
  if (state->watch) state->watch->handlers->fill(table);
  dispatch->daemon_version = std::string(kVersion);
  std::weak_ptr<node_update::UpdateState> activity = state->node_update ? state->node_update->state : nullptr;
  dispatch->note_user_activity = [activity] {
    if (auto updates = activity.lock()) updates->note_user_active();
  };
  dispatch->handlers = std::move(table);
  // The workers are created once, with this callback, and serve every member file request made
  // through it.
  dispatch->member_files = [workers = member_file_workers(state)](const MemberIdentity& member, ClientMessage request) {
    return workers->run_member_file_request(member, std::move(request));
  };
  svc->dispatch = std::move(dispatch);

  install_client_checks(*svc, state);
  return svc;
}

}  // namespace wendro::daemon
