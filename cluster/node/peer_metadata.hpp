#pragma once
// The peer messages about a node's own description, handled by the node event loop.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "protocol/peer_message/peer_message.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

class ClusterNode;

bool is_metadata_kind(PeerMessageKind kind);
// Applies one of those kinds from `from`: the transport's tables of the peer, this node's own
// name or defaults, and the node events they raise.
boost::asio::awaitable<void> handle_metadata(std::shared_ptr<ClusterNode> node, const Uuid& from, PeerMessage m);

}  // namespace wendro::cluster
