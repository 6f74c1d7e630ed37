#pragma once
// The bridge's handlers that keep sessions honest between nodes: the owner's terminal size and
// claims, the owner's announcements of what it runs (phantoms pruned), and a lost peer.

#include <optional>
#include <string>
#include <vector>

#include "daemon/cluster_bridge/bridge.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/peer_message/streams.hpp"

namespace wendro::daemon::cluster_bridge {

void on_session_resized(ClusterBridge& services, const peer_message::PeerSessionResized& resized);
void on_session_claimed(ClusterBridge& services, const peer_message::PeerSessionClaimed& claimed);
// A session its owner leaves out of two announcements in a row is pruned here (a session that
// runs here is re-asserted instead); sessions the state does not record are left alone. With
// `at_receipt` (the keys of the sessions recorded under the owner when the announcement
// arrived, in order), a session recorded since is left alone too: the announcement may have
// been made before the session was.
void on_ownership_announce(BridgeLoop& loop, const Uuid& peer, const peer_message::SessionOwnershipAnnounce& announce,
                           const std::optional<std::vector<std::string>>& at_receipt = std::nullopt);
// The peer's output streams end at once; this node's subscriptions to its sessions end with
// `resync_required` once it links again (at most 30 s later); its sessions stay.
void on_peer_disconnected(BridgeLoop& loop, const Uuid& peer);

}  // namespace wendro::daemon::cluster_bridge
