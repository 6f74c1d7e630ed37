#include "daemon/startup/clients/connections.hpp"

#include <string>

#include "daemon/auth/member_checks.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/project/file_watch.hpp"
#include "daemon/server/ws/client/session.hpp"
#include "daemon/session_streams/stream_handlers.hpp"
#include "daemon/startup/requests/services.hpp"
#include "daemon/node_admin/cluster/config.hpp"
#include "daemon/node_admin/cluster/status.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "daemon/node_admin/host/stall.hpp"
#include "daemon/ssh/ssh_handlers.hpp"
#include "daemon/startup/clients/arm_kinds.hpp"
#include "daemon/startup/clients/arms.hpp"
#include "daemon/startup/requests/handlers.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/factory/engine/board_order.hpp"
#include "daemon/factory_share/registry.hpp"
#include "daemon/factory_share/services.hpp"
#include "daemon/startup/services.hpp"
#include "util/clock.hpp"

namespace wendro::daemon {

std::shared_ptr<server::ClientSessionServices> client_session_services(const std::shared_ptr<ServerState>& state) {
  auto svc = std::make_shared<server::ClientSessionServices>();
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
  // SSH records changed here or on a peer: the lists as this node holds them now, under this
  // node's cluster id (empty when it has none).
  if (state->broadcasts && deps.ssh) {
    auto ssh = std::make_shared<ssh::SshServices>(*deps.ssh);
    ssh->node_id = deps.node_id ? deps.node_id->to_string() : std::string();
    svc->arms.push_back(ssh_changed_arm(state->broadcasts->ssh_changed, std::move(ssh),
                                        server::ArmRules{.lag_text = "ssh_changed broadcast lagged"}));
  }
  // The cluster's view changed (a peer linked or left, commands or defaults changed): the
  // cluster status as a `cluster_status` request would answer it now.
  if (state->broadcasts) {
    auto admin = node_admin_services(state, deps.cluster);
    auto status = [admin]() -> std::optional<ServerMessage> {
      auto info = node_admin::build_cluster_status(*admin);
      if (!info) return std::nullopt;
      return ServerMessage::make(server_message::ClusterStatus{std::move(*info)});
    };
    svc->arms.push_back(cluster_status_arm({.changed = state->broadcasts->cluster_changed, .role = state->broadcasts->cluster_role},
                                           std::move(status), server::ArmRules{.lag_text = "cluster_changed signal lagged"}));
    // Only admin connections may see the token the configuration carries.
    svc->arms.push_back(cluster_config_arm(
        state->broadcasts->cluster_config_changed, [admin] { return node_admin::get_cluster_config(*admin, true); },
        server::ArmRules{.lag_text = "cluster_config_changed signal lagged", .audience = server::ArmAudience::admin_only}));
  }
  svc->connected_clients = deps.connected_clients;
  svc->stall_clock = state->host_stall;
  if (auto watch = state->host_stall_watch) svc->read_stall_clock = [watch] { return watch->hold(); };
  svc->member_live = [config = state->shared_config, features = state->features](const MemberIdentity& member) {
    if (!config) return false;
    const bool on = features && features->feature_enabled("team.members");
    return member_connection_still_valid(*config->snapshot(), member, on, Clock::real().now_system());
  };
  if (const auto& shares = state->factory_shares) {
    // A partner's connection counts as its share's live guest while it runs, and ends when the
    // share changes or stops.
    svc->register_share = [registry = shares->registry](const FactoryShareIdentity& share) {
      return registry->register_connection(share.share_id);
    };
    svc->share_changes = shares->registry->changes;
  }
  // The factory board reaches a client pushed and answered: never an older one after a newer.
  if (state->factory)
    svc->board_order = [history = factory::board_history(*state->factory)] { return factory::board_order_filter(history); };
  svc->dispatch = dispatch_services(state, std::move(deps));

  install_client_checks(*svc, state);
  return svc;
}

}  // namespace wendro::daemon
