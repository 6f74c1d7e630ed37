#pragma once
// The rules of a workspace node pin, shared by every path that sets one (a new agent, a
// settings change): a pin needs a cluster, and names this node or a peer with a live link now.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {
class PeerForwarder;
}

namespace wendro::daemon::agent {

inline constexpr std::string_view kPinRequiresClusterText = "A workspace node pin requires a cluster.";
inline constexpr std::string_view kPinNodeOfflineText =
    "The selected workspace node is offline. Connect it before pinning this agent.";

// The cluster as the pin rules see it: this node's id (none alone) and the peers linked now.
struct PinReach {
  std::optional<Uuid> this_node;
  std::vector<Uuid> linked_peers;

  // Read from the running cluster; empty on a standalone node. Until the cluster is up, a node
  // configured into one (`configured_node`) reaches itself and no peer.
  static PinReach of(const server::PeerForwarder* peers, const std::optional<std::string>& configured_node = std::nullopt);
  // This node, or a linked peer; never on a standalone node.
  bool reaches(const Uuid& node) const;
};

// Whether `pin` may be set now: the refusal text as the failure.
Result<void> check_new_pin(const PinReach& reach, const Uuid& pin);

}  // namespace wendro::daemon::agent
