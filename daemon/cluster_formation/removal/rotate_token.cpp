/*
 * Replaces the cluster token and reports how each node fared. The new token, its stamp and the
 * reduced roster are settled in one configuration change, which must be saved before the token is
 * given to anyone. Excluded nodes are then revoked and forgotten, and the remaining ones are
 * handed the token one after another. A node that can't be reached or refuses is listed as pending
 * and does not undo the rotation.
 */
#include "daemon/cluster_formation/removal/node_removal.hpp"

#include <map>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/node/forward/peer_command.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/cluster_formation/roster/requests.hpp"
#include "daemon/cluster_formation/roster/rules.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/random.hpp"

// The token rotation, apart from the removal that ends with it: each is one long coroutine.
namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;

namespace {

const Log& rotation_log() {
  static const Log log("wendro_daemon::server::cluster_handlers");
  return log;
}

}  // namespace

asio::awaitable<ServerMessage> rotate_cluster_token(const FormationServices& services, std::vector<Uuid> exclude) {
  auto node = services.running_node();
  if (!node) co_return ServerMessage::make(server_message::Error{std::string(kNotClustered)});
  // Drawn before anything is changed, so a failure of the random source leaves the configuration
  // as it was.
  auto bytes = crypto::random_array<32>();
  if (!bytes) co_return ServerMessage::make(server_message::Error{bytes.error().to_string()});
  const std::string token = crypto::hex32(*bytes);
  const auto known = node->transport().known_peers();
  // The lambda fills stamp, roster and excluded_names; the code after the save works from these
  // copies and not from the configuration.
  std::int64_t stamp = 0;
  std::vector<std::pair<Uuid, std::string>> roster;  // the nodes that keep the cluster, with their names
  std::map<Uuid, std::string> excluded_names;
  auto changed = change_config(services, {"user", "rotate cluster token"}, [&](config::DaemonConfig& config) -> Result<void> {
    // Makes the whole change fail, which comes back to the client through the !changed branch.
    if (!config.cluster) return std::unexpected(Error(std::string(kNotClustered)));
    auto& section = *config.cluster;
    // Names are read before drop_nodes_from_cluster_section takes the entries away. An excluded
    // node without a name in the roster is reported by its id.
    for (const auto& id : exclude)
      for (const auto& e : section.peer_nodes)
        if (e.node_id == id && e.name) excluded_names[id] = *e.name;
    std::vector<KnownAddress> addresses;
    for (const auto& link : known) addresses.push_back({link.node_id, link.address});
    drop_nodes_from_cluster_section(section, exclude, addresses);
    // Worked out from both the previous stamp and the clock, and kept outside the lambda so that
    // the value saved here is the one handed to the peers.
    stamp = next_rotation_stamp(section.cluster_token_rotated_at, services.now_ms());
    section.cluster_token = token;
    section.cluster_token_rotated_at = stamp;
    // Runs after the drop, so excluded nodes are not offered the token. Entries without an id
    // can't be addressed and are passed over, as is this node.
    for (const auto& e : section.peer_nodes)
      if (e.node_id && *e.node_id != node->node_id()) roster.emplace_back(*e.node_id, e.name.value_or(e.node_id->to_string()));
    return {};
  });
  if (!changed) co_return ServerMessage::make(server_message::Error{changed.error().message()});
  if (!changed->saved) co_return ServerMessage::make(server_message::Error{"failed to save config: " + changed->saved.error().to_string()});

  server_message::ClusterTokenRotated outcome;
  std::vector<Uuid> revoked_ids, updated_ids;
  for (const auto& id : exclude) {
    // The pin is looked up before forget_peer below, because its key is what gets revoked.
    if (auto pin = node->transport().pinned_identity(id)) {
      co_await set_member_admission(node, id, pin->key, false);
    } else {
      rotation_log().info("excluded node has no pinned key left to revoke; dropping it from the roster only",
                         {kv("node_id", id.to_string())});
    }
    node->transport().forget_peer(id);
    const auto name = excluded_names.contains(id) ? excluded_names[id] : id.to_string();
    outcome.revoked.push_back({id, name, std::nullopt});
    revoked_ids.push_back(id);
  }
  for (const auto& [id, name] : roster) {
    // Without a link no hand-over is tried; the node is reported as pending with the reason
    // "offline".
    if (!node->transport().has_link(id)) {
      outcome.pending.push_back({id, name, std::string("offline")});
      continue;
    }
    auto acked = co_await cluster::hand_over_token(node, id, token, stamp);
    // Two kinds of failure end in pending: acked holding an error, reported with that error's
    // text, and an answer with ok false, reported with the peer's own message.
    if (acked && acked->ok) {
      outcome.updated.push_back({id, name, std::nullopt});
      updated_ids.push_back(id);
    } else {
      outcome.pending.push_back({id, name, acked ? acked->message : acked.error().to_string()});
    }
  }
  const std::string detail = rotation_audit_detail("rotated here", updated_ids, revoked_ids);
  services.audit_log.write("cluster_token_rotated", std::nullopt, detail);
  co_return ServerMessage::make(std::move(outcome));
}

}  // namespace wendro::daemon::cluster_formation
