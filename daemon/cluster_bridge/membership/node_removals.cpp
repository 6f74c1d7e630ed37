#include "daemon/cluster_bridge/membership/node_removals.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "daemon/cluster_bridge/membership/roster.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::cluster_bridge {

NodeRemovalOutcome merge_node_removals(config::ClusterSection& section, const std::vector<config::NodeRemoval>& incoming,
                                       const Uuid& self) {
  NodeRemovalOutcome out;
  auto forget = [&](const Uuid& id) {
    forget_roster_node(section, id);
    out.newly_removed.push_back(id);
  };
  for (const auto& r : incoming) {
    if (r.node_id == self) continue;
    auto local = std::find_if(section.removed_nodes.begin(), section.removed_nodes.end(),
                              [&](const config::NodeRemoval& l) { return l.node_id == r.node_id; });
    if (local == section.removed_nodes.end()) {
      section.removed_nodes.push_back(r);
      if (r.removed) forget(r.node_id);
      continue;
    }
    if (r.updated_at > local->updated_at) {
      const bool was_removed = local->removed;
      *local = r;
      if (r.removed && !was_removed) forget(r.node_id);
      if (!r.removed && was_removed) out.restored.push_back(r.node_id);
    } else if (r.updated_at == local->updated_at && r.removed && !local->removed) {
      local->removed = true;
      forget(r.node_id);
    }
  }
  return out;
}

void mark_node_removal(config::ClusterSection& section, const Uuid& node_id, bool removed, std::int64_t now_ms) {
  for (auto& r : section.removed_nodes) {
    if (r.node_id != node_id) continue;
    const std::int64_t above = r.updated_at == std::numeric_limits<std::int64_t>::max() ? r.updated_at : r.updated_at + 1;
    r.removed = removed;
    r.updated_at = std::max(now_ms, above);
    return;
  }
  section.removed_nodes.push_back({.node_id = node_id, .removed = removed, .updated_at = now_ms});
}

namespace {

bool has_host_in(const config::PeerEntry& e, const std::set<std::string>& hosts) {
  return !hosts.empty() && std::any_of(e.addresses.begin(), e.addresses.end(),
                                       [&](const std::string& a) { return hosts.contains(std::string(address_host(a))); });
}

}  // namespace

void prune_roster_for_node(std::vector<config::PeerEntry>& peer_nodes, const Uuid& node_id, const std::set<std::string>& hosts) {
  std::erase_if(peer_nodes, [&](const config::PeerEntry& e) { return e.node_id == node_id || has_host_in(e, hosts); });
}

void prune_roster_for_nodes(std::vector<config::PeerEntry>& peer_nodes, const std::set<Uuid>& node_ids,
                            const std::set<std::string>& hosts) {
  std::erase_if(peer_nodes, [&](const config::PeerEntry& e) {
    return (e.node_id && node_ids.contains(*e.node_id)) || has_host_in(e, hosts);
  });
}

void forget_roster_node(config::ClusterSection& section, const Uuid& node_id) {
  std::vector<std::string> addresses;
  for (const auto& e : section.peer_nodes)
    if (e.node_id == node_id) addresses.insert(addresses.end(), e.addresses.begin(), e.addresses.end());
  // By node id and whole address only: nodes may share a host (several on one machine), and
  // forgetting one must not take its neighbours with it.
  prune_roster_for_node(section.peer_nodes, node_id, {});
  std::erase_if(section.peers, [&](const std::string& a) {
    return std::find(addresses.begin(), addresses.end(), a) != addresses.end();
  });
}

bool merge_removed_addresses(config::ClusterSection& section, const std::vector<std::string>& incoming) {
  bool grew = false;
  for (const auto& text : incoming) {
    std::string a(text::trim_space(text));
    if (a.empty() || std::find(section.removed_addresses.begin(), section.removed_addresses.end(), a) !=
                         section.removed_addresses.end())
      continue;
    section.removed_addresses.push_back(std::move(a));
    grew = true;
  }
  return grew;
}

}  // namespace wendro::daemon::cluster_bridge
