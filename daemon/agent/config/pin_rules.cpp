#include "daemon/agent/config/pin_rules.hpp"

#include <algorithm>
#include <string>

#include "daemon/server/dispatch/forward/forward.hpp"

namespace wendro::daemon::agent {

PinReach PinReach::of(const server::PeerForwarder* peers, const std::optional<std::string>& configured_node) {
  if (peers)
    if (auto local = peers->local_node()) return {.this_node = local, .linked_peers = peers->linked_peers()};
  if (!configured_node) return {};
  auto configured = Uuid::parse(*configured_node);
  if (!configured) return {};
  return {.this_node = *configured, .linked_peers = {}};
}

bool PinReach::reaches(const Uuid& node) const {
  if (!this_node) return false;
  return node == *this_node || std::find(linked_peers.begin(), linked_peers.end(), node) != linked_peers.end();
}

Result<void> check_new_pin(const PinReach& reach, const Uuid& pin) {
  if (!reach.this_node) return fail(std::string(kPinRequiresClusterText));
  if (!reach.reaches(pin)) return fail(std::string(kPinNodeOfflineText));
  return {};
}

}  // namespace wendro::daemon::agent
