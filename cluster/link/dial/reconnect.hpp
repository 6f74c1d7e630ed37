#pragma once
// Reconnect loops: one per peer address this node wants to stay linked to. A loop dials,
// watches the link it got and dials again when the link is gone, backing off on failures and
// on links that die young. It gives an address up when the peer was removed, the address is
// this node's own or was pruned from the roster, or the peer turned out to be this node; and
// it signals a self-healing leave when every running loop's peer refuses this node as a member.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/cluster/membership.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

class PeerTransport;

// The loop itself; `reconnect` loops wait their delay before every dial.
boost::asio::awaitable<void> run_peer_link(std::string address, std::shared_ptr<PeerTransport> transport,
                                           std::optional<Uuid> expected, bool reconnect);

// Starts a `reconnect` loop for the address unless one runs for it already (then logs the
// duplicate and ends). Clears a pruned mark left for the address first.
boost::asio::awaitable<void> spawn_reconnect_loop(std::shared_ptr<PeerTransport> transport, std::string address,
                                                  std::optional<Uuid> expected = std::nullopt);

// At node start: a loop for every address of every configured peer, except this node's own
// addresses and addresses a loop already serves. Tunnel addresses get `reconnect` loops, the
// others dial at once.
void dial_configured_peers(const std::shared_ptr<PeerTransport>& transport, const std::vector<PeerEntry>& peers);

}  // namespace wendro::cluster
