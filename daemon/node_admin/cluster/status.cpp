#include "daemon/node_admin/cluster/status.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/node_admin/host/metrics.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "util/platform/host.hpp"
#include "util/version.hpp"

namespace wendro::daemon::node_admin {

namespace {

const Log& log() {
  static const Log l("wendro_daemon::server::cluster_handlers");
  return l;
}

std::optional<TrustZonesConfig> wire_trust_zones(const std::optional<config::TrustZonesConfig>& zones) {
  if (!zones) return std::nullopt;
  TrustZonesConfig out{.zones = {}, .nodes = zones->nodes, .updated_at = zones->updated_at};
  for (const auto& z : zones->zones) out.zones.push_back(TrustZone{z.id, z.name, z.controlled_by});
  return out;
}

}  // namespace

ClusterInfo standalone_cluster_info(const config::DaemonConfig& config, const NodeAdminServices& services,
                                    std::optional<NodeStorageInfo> storage) {
  ClusterInfo info;
  const auto& cluster = config.cluster;
  if (cluster && cluster->node_id) info.node_id = *cluster->node_id;
  if (cluster && cluster->display_name) {
    info.display_name = cluster->display_name;
  } else if (config.display_name) {
    info.display_name = config.display_name;
  } else if (services.host_name) {
    info.display_name = services.host_name();
  }
  info.version = std::string(kVersion);
  info.default_pty_shell = config.default_pty_shell;
  info.default_session_user = config.default_session_user;
  info.default_agent_dir = config.default_agent_dir;
  info.agent_workspaces_dir = config.agent_workspaces_dir;
  info.commands = wire_commands(config.commands);
  // This node keeps no client or daemon builds to hand out; its own platform is always listed.
  info.daemon_platforms = {std::string(platform::kPlatformId)};
  info.web_tls = config.tls_cert.has_value() && config.tls_key.has_value();
  if (!services.identity_hex.empty()) info.identity = services.identity_hex;
  if (services.host) info.host = services.host();
  info.trust_zones = wire_trust_zones(config.trust_zones);
  info.build_date = services.build_date;
  if (services.programs) {
    auto programs = services.programs();
    info.daemon_hash = std::move(programs.daemon_hash);
    info.cli_version = std::move(programs.cli_version);
  }
  info.storage = std::move(storage);
  info.update_in_progress = services.update_in_progress && services.update_in_progress();
  if (services.host_metrics) info.metrics = host_metrics_summary(*services.host_metrics);
  return info;
}

std::optional<ClusterInfo> build_cluster_status(const NodeAdminServices& services) {
  if (!services.cluster_info) return std::nullopt;
  auto info = services.cluster_info();
  if (!info) return std::nullopt;
  info->build_date = services.build_date;
  info->update_in_progress = services.update_in_progress && services.update_in_progress();
  if (services.programs) {
    auto programs = services.programs();
    info->daemon_hash = std::move(programs.daemon_hash);
    info->cli_version = std::move(programs.cli_version);
  }
  return info;
}

std::vector<ServerMessage> cluster_status(const NodeAdminServices& services, std::optional<NodeStorageInfo> storage) {
  log().info("cluster_status: received request");
  if (auto clustered = build_cluster_status(services))
    return {ServerMessage::make(server_message::ClusterStatus{std::move(*clustered)})};
  const config::ConfigSnapshot config = services.config ? services.config->snapshot()
                                                        : std::make_shared<const config::DaemonConfig>();
  return {ServerMessage::make(server_message::ClusterStatus{standalone_cluster_info(*config, services, std::move(storage))})};
}

}  // namespace wendro::daemon::node_admin
