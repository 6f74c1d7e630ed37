/*
 * Compares chosen settings of the old and new configuration and pushes the differences into the
 * running objects that ReloadState points to. Any of those pointers may be null: a detected change
 * is then still logged, but nothing is updated. Token, port and bind are not applied here; a
 * change to them only logs a restart warning. The feature step comes last and gets the whole new
 * configuration.
 */
#include "daemon/config/file/watcher.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "daemon/config/derived.hpp"
#include "daemon/core/logging.hpp"

// The live steps of a reload, apart from the watch and its coroutines in config_watcher.cpp.

namespace wendro::config {

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::config_watcher");
  return l;
}

// The opening brace makes the size 1, so the separator appears only from the second entry on:
// {"a": "x", "b": "y"}.
std::string sandboxes_debug(const std::map<std::string, std::string>& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) out += fmt::format("{}{:?}: {:?}", out.size() > 1 ? ", " : "", k, v);
  return out + "}";
}

// No restriction prints as None and an empty set as Some({}), so the log keeps the two cases
// apart.
std::string controllers_debug(const std::optional<std::set<Uuid>>& s) {
  if (!s) return "None";
  std::string out = "Some({";
  bool first = true;
  for (const auto& id : *s) {
    out += (first ? "" : ", ") + id.to_string();
    first = false;
  }
  return out + "})";
}

// Both address sources go into one list, so an address moved from `peers` to a peer node entry
// does not count as new.
std::vector<std::string> peer_addresses(const ClusterSection& c) {
  std::vector<std::string> out = c.peers;
  for (const auto& node : c.peer_nodes) out.insert(out.end(), node.addresses.begin(), node.addresses.end());
  return out;
}

}  // namespace

void apply_config_changes(const DaemonConfig& old_config, const DaemonConfig& new_config, const ReloadState& state) {
  if (old_config.sandboxes != new_config.sandboxes) {
    log().info("sandboxes changed - applying live update", {{"sandboxes", sandboxes_debug(new_config.sandboxes)}});
    if (state.sandboxes) state.sandboxes->set_sandboxes(new_config.sandboxes);
  }

  // The resolved sets are compared, not the raw settings, so a trust zone edit that changes the
  // allowed nodes is noticed too.
  auto old_ids = configured_id_set(old_config);
  auto new_ids = configured_id_set(new_config);
  if (old_ids != new_ids) {
    log().info("cluster controllers changed - applying live update", {{"controllers", controllers_debug(new_ids)}});
    if (state.cluster_node) state.cluster_node->set_controllers(new_ids);
  }

  if (new_config.cluster) {
    std::set<std::string> known;
    if (old_config.cluster)
      for (auto& a : peer_addresses(*old_config.cluster)) known.insert(std::move(a));
    std::vector<std::string> now = peer_addresses(*new_config.cluster);
    // With a:1 before and a:1, b:2 now, only b:2 gets a loop. Without an old cluster section,
    // `known` is empty and no address is skipped.
    for (const auto& address : now) {
      if (known.contains(address)) continue;
      log().info("new peer detected in config - spawning reconnect loop", {daemon::kv("peer", address)});
      if (state.cluster_node) state.cluster_node->spawn_reconnect_loop(address);
    }
    // Takes the full current list, not just the additions, and runs even when no peer is new.
    if (state.auth_limiter) state.auth_limiter->set_auth_peer_whitelist(peer_exemption_set(now));
  }

  if (old_config.transport.plaintext_networks != new_config.transport.plaintext_networks) {
    log().info("[transport] plaintext_networks changed - applying live update",
               {daemon::kv("networks", new_config.transport.plaintext_networks.size())});
    if (state.plaintext_networks) state.plaintext_networks->set(parsed_plaintext_networks(new_config.transport));
  }

  if (old_config.token != new_config.token)
    log().warn("config change: `token` changed - restart required for this to take effect");
  if (old_config.port != new_config.port)
    log().warn("config change: `port` changed - restart required for this to take effect",
               {daemon::kv("old", old_config.port), daemon::kv("new", new_config.port)});
  if (old_config.bind != new_config.bind)
    log().warn("config change: `bind` changed - restart required for this to take effect",
               {daemon::kv("old", old_config.bind), daemon::kv("new", new_config.bind)});

  if (state.features) state.features->reconfigure_features(new_config);
}

}  // namespace wendro::config
