#include "daemon/node_admin/cluster/membership.hpp"

#include "protocol/server_message/node/cluster.hpp"

namespace wendro::daemon::node_admin {

std::vector<ServerMessage> get_cluster_members(const NodeAdminServices& services) {
  server_message::ClusterMembers reply;
  if (auto running = services.cluster_members ? services.cluster_members() : std::nullopt) {
    reply.records = std::move(*running);
  } else if (services.config) {
    const config::ConfigSnapshot config = services.config->snapshot();
    if (config->cluster) {
      for (const auto& m : config->cluster->members)
        reply.records.push_back(MemberRecord{.node_id = m.node_id, .identity = m.identity, .admitted = m.admitted,
                                             .updated_at = m.updated_at, .issuer = m.issuer,
                                             .issuer_identity = m.issuer_identity, .signature = m.signature});
    }
  }
  return {ServerMessage::make(std::move(reply))};
}

std::vector<ServerMessage> refuse_membership_change(std::string_view action) {
  return {ServerMessage::make(
      server_message::ClusterActionAck{.action = std::string(action), .ok = false, .message = std::string(kNotClustered)})};
}

}  // namespace wendro::daemon::node_admin
