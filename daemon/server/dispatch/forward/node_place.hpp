#pragma once
// The router of the named-node place: a request whose `node_id` names another node of the
// cluster is carried there and that node's replies are the answer; one that names no node, or
// this one, is served here. A kind whose own handler carries it to its node (with the reply
// shapes and failure texts of its family) is handed to that handler unchanged.

#include <memory>
#include <set>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/forward/place_routing.hpp"

namespace wendro::daemon::server {

struct NodeRouting {
  std::shared_ptr<PeerForwarder> cluster;  // null: a standalone node, everything is served here
  std::set<ClientMessageKind> carried_by_handler;
};

// Where a request of the place is served: here (none), or the node it names; a `node_id` that
// is not a UUID text is refused with "invalid node_id: expected a UUID".
Result<std::optional<Uuid>> named_other_node(const PeerForwarder* cluster, const ClientMessage& request);

PlaceRouter node_place_router(NodeRouting routing);

}  // namespace wendro::daemon::server
