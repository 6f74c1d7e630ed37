#include "daemon/node_admin/controllers.hpp"

#include <algorithm>

#include "daemon/config/derived.hpp"
#include "daemon/node_admin/config_edit.hpp"
#include "daemon/node_admin/log.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/inspection.hpp"

namespace wendro::daemon::node_admin {

namespace {

constexpr std::string_view kNotInCluster = "this node is not in a cluster";
constexpr std::string_view kZoneRules =
    "this node takes its controllers from its trust zone; change the zone rules or move it out of the zone";

ServerMessage error_reply(std::string message) { return ServerMessage::make(server_message::Error{std::move(message)}); }

std::optional<Uuid> own_node_id(const config::DaemonConfig& c) {
  if (!c.cluster || !c.cluster->node_id) return std::nullopt;
  return c.cluster->node_id;
}

std::optional<Uuid> zone_of(const config::DaemonConfig& c, const Uuid& node) {
  if (!c.trust_zones) return std::nullopt;
  auto it = c.trust_zones->nodes.find(node);
  if (it == c.trust_zones->nodes.end()) return std::nullopt;
  return it->second;
}

}  // namespace

ServerMessage node_controllers_reply(const config::DaemonConfig& c, const Uuid& own) {
  server_message::NodeControllers view{.node_id = own, .controllers = std::nullopt, .zone = zone_of(c, own)};
  if (auto ids = config::configured_id_set(c)) view.controllers = std::vector<Uuid>(ids->begin(), ids->end());
  return ServerMessage::make(std::move(view));
}

std::optional<std::string> check_controllers_change(const std::optional<Uuid>& requester,
                                                    const std::optional<std::vector<Uuid>>& new_list,
                                                    const config::DaemonConfig& now, const Uuid& own) {
  // This node's own change, however it arrived, is not held to the list.
  if (!requester || requester->is_nil() || *requester == own) return std::nullopt;
  const auto current = config::configured_id_set(now);
  const bool may_control = !current || current->contains(*requester);
  if (!may_control) return std::string("the requesting node may not control this node");
  if (!new_list) return std::nullopt;
  const auto kept = normalize_controllers(*new_list, own);
  if (std::ranges::find(kept, *requester) != kept.end()) return std::nullopt;
  return std::string("a node cannot remove itself from another node's controllers; change it on that node");
}

std::vector<Uuid> normalize_controllers(std::vector<Uuid> ids, const Uuid& own) {
  std::erase_if(ids, [&](const Uuid& id) { return id.is_nil() || id == own; });
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

ServerMessage handle_node_controllers(const NodeAdminServices& services, const ClientMessage& request,
                                      const std::optional<Uuid>& requester) {
  const auto* get = request.get<client_message::GetNodeControllers>();
  const auto* set = request.get<client_message::SetNodeControllers>();
  if (!get && !set) return error_reply("not a node controllers request");

  const auto target = get ? get->node_id : set->node_id;
  const config::ConfigSnapshot now = services.config ? services.config->snapshot()
                                                     : std::make_shared<const config::DaemonConfig>();
  const auto own = own_node_id(*now);
  if (target && (!own || *target != *own)) return error_reply("target node is remote but this daemon is standalone");
  if (!own) return error_reply(std::string(kNotInCluster));
  if (get) return node_controllers_reply(*now, *own);

  auto edit = edit_config_if_saved(
      services,
      [&](config::DaemonConfig& c) -> std::optional<std::string> {
        // Checked again under the writer lock: the section may have changed since the read.
        const auto id = own_node_id(c);
        if (!id) return std::string(kNotInCluster);
        if (zone_of(c, *id)) return std::string(kZoneRules);
        if (auto refused = check_controllers_change(requester, set->controllers, c, *id)) return refused;
        c.cluster->controllers.reset();
        if (set->controllers) c.cluster->controllers = normalize_controllers(*set->controllers, *id);
        return std::nullopt;
      },
      {"user", "node controllers"});
  if (edit.refusal) return error_reply(std::move(*edit.refusal));
  if (!edit.saved) return error_reply("failed to save the controllers: " + edit.saved.error().chain().front());
  const auto& stored = edit.installed->cluster->controllers;
  if (services.set_cluster_controllers) {
    std::optional<std::set<Uuid>> live;
    if (stored) live = std::set<Uuid>(stored->begin(), stored->end());
    services.set_cluster_controllers(live);
  }
  std::string listed = stored ? "" : "none";
  if (stored)
    for (const auto& id : *stored) listed += (listed.empty() ? "" : ",") + id.to_string();
  node_admin_log().info("node controllers changed", {log::kv("controllers", listed)});
  return node_controllers_reply(*edit.installed, *own);
}

}  // namespace wendro::daemon::node_admin
