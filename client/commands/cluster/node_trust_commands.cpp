/*
 * Reads and changes who may control a node, either through a node's own controller list or through
 * trust zones. The command words are first read into a NodeSubcommand, so mistakes there end
 * before the connection is used. The controllers branch is one request and one printed reply. The
 * zones branch fetches the cluster status, then either prints its zones or has apply_zone_command
 * edit a copy, sends the resulting zones and assignments whole, and prints the configuration the
 * node then reports.
 */
#include "client/commands/cluster/node_trust_commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/commands/cluster/status_wait.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/cluster/trust_zone_rules.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client {

namespace cm = client_message;
namespace sm = server_message;

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

Result<std::string> required(const cli::Matches& m, std::string_view id) {
  auto v = m.one(id);
  if (!v) return failf("the following required argument was not provided: {}", id);
  return *v;
}

// Keeps an option that was not given (nullopt) apart from one given with no values (an empty
// list). Callers rely on it: without controlled_by a new zone is controlled by itself, with an
// empty list by no zone.
std::optional<std::vector<std::string>> optional_list(const cli::Matches& m, std::string_view id) {
  if (!m.args.contains(std::string(id))) return std::nullopt;
  return m.many(id);
}

// Blank entries skipped; the first unknown zone fails.
Result<std::vector<Uuid>> zone_ids(const TrustZonesConfig& config, const std::vector<std::string>& names) {
  std::vector<Uuid> out;
  for (const auto& name : names) {
    if (trimmed(name).empty()) continue;
    auto id = find_trust_zone(config, name);
    if (!id) return std::unexpected(std::move(id.error()));
    out.push_back(*id);
  }
  return out;
}

// A UUID is taken as it is, without checking that the cluster knows the node. Other text is
// compared, ignoring ASCII case, with the display names of the answering node and its peers, and
// must fit exactly one node.
Result<Uuid> resolve_node(const ClusterInfo& cluster, std::string_view text) {
  const std::string t = trimmed(text);
  if (auto id = Uuid::parse(t)) return *id;
  std::vector<Uuid> found;
  auto consider = [&](const Uuid& id, const std::optional<std::string>& name) {
    if (!name || !text::iequals_ascii(*name, t)) return;
    // Comparing with the last id is enough: it drops a node listed twice in a row, and a repeat
    // after a different id comes when the name is already ambiguous. Ids 1, 1 give one match; 1,
    // 2, 1 give three, which fails just as two would.
    if (found.empty() || found.back() != id) found.push_back(id);
  };
  consider(cluster.node_id, cluster.display_name);
  for (const auto& peer : cluster.peers) consider(peer.id, peer.display_name);
  if (found.empty()) return failf("no node named {}; use its UUID", text);
  if (found.size() > 1) return failf("several nodes are named {}; use its UUID", text);
  return found.front();
}

// The pointer goes into config.zones, so it lasts only until zones are added or removed.
TrustZone* zone_by_id(TrustZonesConfig& config, const Uuid& id) {
  for (auto& zone : config.zones)
    if (zone.id == id) return &zone;
  return nullptr;
}

// A peer entry without a name is passed over and the search goes on; with no name found, the bare
// id is shown.
std::string node_display_text(const ClusterInfo& cluster, const Uuid& id) {
  std::optional<std::string> name;
  if (id == cluster.node_id) name = cluster.display_name;
  else
    for (const auto& peer : cluster.peers)
      if (peer.id == id && peer.display_name) {
        name = peer.display_name;
        break;
      }
  return name ? fmt::format("{} ({})", *name, id.to_string()) : id.to_string();
}

}  // namespace

Result<ZoneSubcommand> read_zone_subcommand(const cli::Matches& m) {
  if (m.path.size() < 3) return fail("a subcommand is required but one was not provided");
  const std::string& sub = m.path[2];
  if (sub == "add") {
    auto name = required(m, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    return ZoneSubcommand{ZoneSubcommand::Add{*name, optional_list(m, "controlled_by")}};
  }
  if (sub == "remove") {
    auto zone = required(m, "zone");
    if (!zone) return std::unexpected(std::move(zone.error()));
    return ZoneSubcommand{ZoneSubcommand::Remove{*zone}};
  }
  if (sub == "rename") {
    auto zone = required(m, "zone");
    if (!zone) return std::unexpected(std::move(zone.error()));
    auto name = required(m, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    return ZoneSubcommand{ZoneSubcommand::Rename{*zone, *name}};
  }
  if (sub == "rules") {
    auto zone = required(m, "zone");
    if (!zone) return std::unexpected(std::move(zone.error()));
    return ZoneSubcommand{ZoneSubcommand::Rules{*zone, m.many("controlled_by")}};
  }
  if (sub == "assign") {
    auto node = required(m, "node");
    if (!node) return std::unexpected(std::move(node.error()));
    auto zone = required(m, "zone");
    if (!zone) return std::unexpected(std::move(zone.error()));
    return ZoneSubcommand{ZoneSubcommand::Assign{*node, *zone}};
  }
  return failf("the subcommand '{}' wasn't recognized", sub);
}

Result<NodeSubcommand> read_node_subcommand(const cli::Matches& m) {
  if (m.path.size() < 2) return fail("a subcommand is required but one was not provided");
  const std::string& sub = m.path[1];
  if (sub == "controllers")
    return NodeSubcommand{NodeSubcommand::Controllers{m.one("node"), optional_list(m, "set"), m.flag("any")}};
  if (sub == "zones") {
    NodeSubcommand::Zones zones;
    // With nothing after zones the command stays empty, which later means print the zones.
    if (m.path.size() > 2) {
      auto command = read_zone_subcommand(m);
      if (!command) return std::unexpected(std::move(command.error()));
      zones.command = std::move(*command);
    }
    return NodeSubcommand{std::move(zones)};
  }
  return failf("the subcommand '{}' wasn't recognized", sub);
}

Result<Uuid> parse_node_id(std::string_view text) {
  auto id = Uuid::parse(trimmed(text));
  if (!id) return failf("invalid node id {}: must be a UUID", text);
  return *id;
}

// The any flag wins over set, and set over a plain query. Lists read as in node_controllers_text:
// no list lets every node in, an empty list no other node. node_id stays empty when no node was
// named.
Result<ClientMessage> node_controllers_request(const NodeSubcommand::Controllers& c) {
  std::optional<Uuid> node;
  if (c.node) {
    auto id = parse_node_id(*c.node);
    if (!id) return std::unexpected(std::move(id.error()));
    node = *id;
  }
  if (c.any) return ClientMessage::make(cm::SetNodeControllers{.node_id = node, .controllers = std::nullopt});
  if (c.set) {
    std::vector<Uuid> ids;
    for (const auto& entry : *c.set) {
      // Blank entries are dropped, so a set holding only a blank gives an empty list rather than
      // an error, which asks to shut out all other nodes.
      if (trimmed(entry).empty()) continue;
      auto id = parse_node_id(entry);
      if (!id) return std::unexpected(std::move(id.error()));
      ids.push_back(*id);
    }
    return ClientMessage::make(cm::SetNodeControllers{.node_id = node, .controllers = std::move(ids)});
  }
  return ClientMessage::make(cm::GetNodeControllers{.node_id = node});
}

// For a node in a zone, the zone line comes first and its controller list still follows. No list
// and an empty list are opposites: every node may control it, or no other node may.
std::string node_controllers_text(const sm::NodeControllers& reply) {
  const std::string node = reply.node_id.to_string();
  std::string out;
  if (reply.zone)
    out += fmt::format("{}: in trust zone {}; its controllers follow the zone rules (wendro zones)\n", node,
                       reply.zone->to_string());
  if (!reply.controllers) return out + node + ": every node of the cluster may control it\n";
  if (reply.controllers->empty()) return out + node + ": no other node may control it\n";
  out += node + ": only these nodes may control it:\n";
  for (const auto& c : *reply.controllers) out += "  " + c.to_string() + "\n";
  return out;
}

// Names match without regard to ASCII case; an id must be spelled exactly as to_string writes it.
// The first zone that fits by either is taken. The id is returned by value, so it stays usable
// after config.zones changes.
Result<Uuid> find_trust_zone(const TrustZonesConfig& config, std::string_view text) {
  const std::string t = trimmed(text);
  for (const auto& zone : config.zones)
    if (text::iequals_ascii(zone.name, t) || zone.id.to_string() == t) return zone.id;
  return failf("no trust zone named {}", t);
}

// config is taken by value, so a failure part-way hands back an error and no half-made edit. Only
// add uses new_zone_id, and it comes from the caller so that no random id is made here.
Result<TrustZonesConfig> apply_zone_command(const ClusterInfo& cluster, TrustZonesConfig config,
                                            const ZoneSubcommand& command, const Uuid& new_zone_id) {
  if (const auto* add = std::get_if<ZoneSubcommand::Add>(&command.v)) {
    std::vector<Uuid> controllers{new_zone_id};
    if (add->controlled_by) {
      // Resolved before the new zone exists: it cannot name itself.
      auto ids = zone_ids(config, *add->controlled_by);
      if (!ids) return std::unexpected(std::move(ids.error()));
      controllers = std::move(*ids);
    }
    config.zones.push_back(TrustZone{new_zone_id, add->name, std::move(controllers)});
  } else if (const auto* remove = std::get_if<ZoneSubcommand::Remove>(&command.v)) {
    auto id = find_trust_zone(config, remove->zone);
    if (!id) return std::unexpected(std::move(id.error()));
    std::erase_if(config.zones, [&](const TrustZone& z) { return z.id == *id; });
    // References to the removed zone must go too. If zone lab is controlled by zone home and a
    // node is in home, removing home leaves lab with an empty list and the node in no zone.
    for (auto& zone : config.zones) std::erase(zone.controlled_by, *id);
    std::erase_if(config.nodes, [&](const auto& entry) { return entry.second == *id; });
  } else if (const auto* rename = std::get_if<ZoneSubcommand::Rename>(&command.v)) {
    auto id = find_trust_zone(config, rename->zone);
    if (!id) return std::unexpected(std::move(id.error()));
    // Not null, because the id was just found in the same config.
    zone_by_id(config, *id)->name = rename->name;
  } else if (const auto* rules = std::get_if<ZoneSubcommand::Rules>(&command.v)) {
    auto id = find_trust_zone(config, rules->zone);
    if (!id) return std::unexpected(std::move(id.error()));
    // Looked up with the zone already in config, so unlike in add it may name itself. The new list
    // replaces the old one, and only after both lookups have succeeded.
    auto ids = zone_ids(config, rules->controlled_by);
    if (!ids) return std::unexpected(std::move(ids.error()));
    zone_by_id(config, *id)->controlled_by = std::move(*ids);
  } else {
    const auto& assign = std::get<ZoneSubcommand::Assign>(command.v);
    auto node = resolve_node(cluster, assign.node);
    if (!node) return std::unexpected(std::move(node.error()));
    // The word is tested before the zone names, so it takes the node out of its zone whatever the
    // zones are called. A node without a zone is left unchanged.
    if (text::iequals_ascii(trimmed(assign.zone), "none")) {
      config.nodes.erase(*node);
    } else {
      auto zone = find_trust_zone(config, assign.zone);
      if (!zone) return std::unexpected(std::move(zone.error()));
      // nodes maps a node to one zone, so this also takes it out of the zone it was in.
      config.nodes[*node] = *zone;
    }
  }
  // All branches that succeed end here. The edit is normalized first and then validated, so what
  // is checked is exactly what is returned and sent.
  config = normalize_trust_zones(std::move(config));
  if (auto valid = validate_trust_zones(config); !valid) return std::unexpected(std::move(valid.error()));
  return config;
}

std::string trust_zones_text(const TrustZonesConfig& config, const ClusterInfo& cluster) {
  if (config.zones.empty()) return "No trust zones. Every node uses its own controller list (wendro node controllers).\n";
  std::string out;
  for (const auto& zone : config.zones) {
    std::vector<std::string> names;
    for (const auto& id : zone.controlled_by)
      if (const TrustZone* z = wendro::find_trust_zone(config, id)) names.push_back(z->name);
    out += fmt::format("{} - controlled by: {}\n", zone.name, names.empty() ? "no zone" : fmt::format("{}", fmt::join(names, ", ")));
    bool any = false;
    for (const auto& [node, zone_id] : config.nodes)
      if (zone_id == zone.id) {
        out += "  " + node_display_text(cluster, node) + "\n";
        any = true;
      }
    if (!any) out += "  (no nodes)\n";
  }
  return out;
}

void print_trust_zones(const TrustZonesConfig& config, const ClusterInfo& cluster, const Console& console) {
  console.print(trust_zones_text(config, cluster));
}

bool is_node_trust_command(const cli::Matches& c) { return c.is({"node", "controllers"}) || c.is({"node", "zones"}); }

Task<Result<void>> run_node_trust_command(const cli::Matches& command, DaemonConnection& connection,
                                          const Console& console) {
  auto read = read_node_subcommand(command);
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (const auto* c = std::get_if<NodeSubcommand::Controllers>(&read->v)) {
    auto request = node_controllers_request(*c);
    if (!request) co_return std::unexpected(std::move(request.error()));
    if (auto sent = co_await connection.send(std::move(*request)); !sent) co_return sent;
    auto accept = accept_kind(ServerMessageKind::NodeControllers);
    auto reply = co_await connection.recv_response(std::move(accept), console);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
    console.print(node_controllers_text(*reply->get<sm::NodeControllers>()));
    co_return Result<void>{};
  }
  const auto& zones = std::get<NodeSubcommand::Zones>(read->v);
  auto status = co_await request_cluster_status(connection, console);
  if (!status) co_return std::unexpected(std::move(status.error()));
  // A status without trust zones counts as an empty configuration, so a first zone can be added to
  // it.
  TrustZonesConfig config = status->trust_zones.value_or(TrustZonesConfig{});
  if (!zones.command) {
    print_trust_zones(config, *status, console);
    co_return Result<void>{};
  }
  auto changed = apply_zone_command(*status, std::move(config), *zones.command, Uuid::v4());
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  cm::SetTrustZones set{changed->zones, changed->nodes};
  auto message2 = ClientMessage::make(std::move(set));
  if (auto sent = co_await connection.send(std::move(message2)); !sent) co_return sent;
  // The node answers with its new status, or with an acknowledgement after which the status
  // is asked for again.
  auto accepts = [](const ServerMessage& m) {
    return m.get<sm::ClusterStatus>() != nullptr || m.get<sm::ClusterActionAck>() != nullptr;
  };
  auto reply = co_await connection.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Looked for first, since the branch below takes whatever is not a status for an acknowledgement
  // and dereferences it.
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  std::optional<ClusterInfo> after;
  if (const auto* s = reply->get<sm::ClusterStatus>()) {
    after = s->cluster;
  } else {
    const auto& ack = *reply->get<sm::ClusterActionAck>();
    if (!ack.ok) co_return fail("error: " + ack.message);
    auto again = co_await request_cluster_status(connection, console);
    if (!again) co_return std::unexpected(std::move(again.error()));
    after = std::move(*again);
  }
  // Shows what the node reports after the change, not the locally edited copy.
  print_trust_zones(after->trust_zones.value_or(TrustZonesConfig{}), *after, console);
  co_return Result<void>{};
}

}  // namespace wendro::client
