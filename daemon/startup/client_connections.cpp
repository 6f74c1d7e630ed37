#include "daemon/startup/client_connections.hpp"
#include "daemon/startup/client_request_services.hpp"
#include "daemon/startup/ssh_wiring.hpp"

#include "daemon/change_history/record_change.hpp"

#include "daemon/cluster_bridge/session_cluster.hpp"
#include "protocol/peer_message/replication.hpp"

#include <chrono>
#include <filesystem>
#include <shared_mutex>

#include "daemon/auth/gate.hpp"
#include "daemon/auth/handshake.hpp"
#include "daemon/auth/member_checks.hpp"
#include "daemon/auth/pairing.hpp"
#include "daemon/agent/agent_services.hpp"
#include "daemon/agent/workspace_rename.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/files/file_handlers.hpp"
#include "daemon/node_admin/system_info.hpp"
#include "daemon/project/project_activity.hpp"
#include "daemon/project/project_file_watch.hpp"
#include "daemon/project/project_handlers.hpp"
#include "daemon/session/project_run_as.hpp"
#include "daemon/session/session_kill.hpp"
#include "daemon/session_streams/stream_handlers.hpp"
#include "daemon/session_supervision/layout_slot.hpp"
#include "daemon/startup/agent_shell_wiring.hpp"
#include "daemon/startup/cluster_formation_wiring.hpp"
#include "daemon/startup/cluster_forwarding_wiring.hpp"
#include "daemon/startup/cluster_project_files.hpp"
#include "daemon/startup/connection_arms.hpp"
#include "daemon/startup/credential_scope_wiring.hpp"
#include "daemon/startup/local_addrs.hpp"
#include "daemon/startup/member_files_wiring.hpp"
#include "daemon/startup/node_admin_wiring.hpp"
#include "daemon/startup/node_update_wiring.hpp"
#include "daemon/startup/notes_wiring.hpp"
#include "daemon/startup/request_handlers.hpp"
#include "daemon/startup/startup_config.hpp"
#include "protocol/server_message/node_admin.hpp"
#include "util/clock.hpp"
#include "util/platform/host.hpp"
#include "util/platform/os_users.hpp"
#include "util/version.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/server/ws/connection_loop.hpp"
#include "daemon/watch_api/watch_services.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

std::shared_ptr<server::ClientSessionServices> client_session_services(const std::shared_ptr<ServerState>& state) {
  auto svc = std::make_shared<server::ClientSessionServices>();
  auto dispatch = std::make_shared<server::DispatchServices>();
  RequestHandlerDeps deps = request_handler_deps(state);
  svc->streams = session_streams::connection_stream_hooks(deps.streams, state->sessions);
  // A connection that ends also ends the project-file watches it still holds.
  deps.project_watches = std::make_shared<project::ProjectFileWatches>();
  svc->streams.ended = [then = std::move(svc->streams.ended), watches = deps.project_watches, projects = deps.projects,
                        ex = state->session_loop](const std::string& connection_id) {
    if (then) then(connection_id);
    project::end_connection_project_watches(watches, projects, ex, connection_id);
  };
  if (state->broadcasts) svc->session_killed = state->broadcasts->session_killed;
  svc->arms = connection_arms(*state);
  svc->connected_clients = deps.connected_clients;
  svc->stall_clock = state->host_stall;
  svc->member_live = [config = state->shared_config, features = state->features](const MemberIdentity& member) {
    if (!config) return false;
    const bool on = features && features->feature_enabled("team.members");
    return member_connection_still_valid(*config->snapshot(), member, on, Clock::real().now_system());
  };
  auto forwarder = give_requests_the_cluster(*state, deps);
  auto control = control_services(state, deps.supervision, deps.projects, forwarder);
  auto admin = node_admin_services(state, deps.cluster);
  auto files_here = files::forwarded_file_handlers(deps.file_access);  // a peer's file requests stop here
  auto table = build_request_handlers(state->sessions, std::move(control), std::move(admin), std::move(deps));
  table = route_requests_through_cluster(*state, std::move(forwarder), std::move(table), *dispatch, std::move(files_here));
  if (state->watch) state->watch->handlers->fill(table);
  dispatch->daemon_version = std::string(kVersion);
  std::weak_ptr<node_update::UpdateState> activity = state->node_update ? state->node_update->state : nullptr;
  dispatch->note_user_activity = [activity] {
    if (auto updates = activity.lock()) updates->note_user_active();
  };
  dispatch->handlers = std::move(table);
  dispatch->member_files = [workers = member_file_workers(state)](const MemberIdentity& member, ClientMessage request) {
    return workers->run_member_file_request(member, std::move(request));
  };
  svc->dispatch = std::move(dispatch);

  install_client_checks(*svc, state);
  return svc;
}

std::shared_ptr<server::ClientConnectionContext> client_connection_context(const std::shared_ptr<ServerState>& state) {
  auto context = std::make_shared<server::ClientConnectionContext>();
  context->session = client_session_services(state);
  std::shared_ptr<const AuthServices> auth = state->auth;
  context->authenticate = [auth](net::WebSocket& ws, const server::ConnTransport& transport,
                                 std::string connection_id) -> asio::awaitable<std::optional<HandshakeOutcome>> {
    if (!auth) co_return std::nullopt;
    HandshakePeer peer{.address = transport.peer,
                       .encrypted = transport.encrypted(),
                       .loopback = transport.loopback,
                       .in_session = transport.in_session};
    co_return co_await run_auth_handshake(ws, peer, *auth, std::move(connection_id));
  };
  return context;
}

}  // namespace wendro::daemon
