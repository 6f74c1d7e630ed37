#pragma once
// Change-history requests a peer forwarded here: this node answers for itself alone. A list
// that named no node would otherwise ask every peer again, and a node it names is not
// consulted on this path: the peer asked this node because it wants this node's part.

#include <map>

#include "daemon/server/dispatch/request_handlers.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

// `local` (this node's handler of the kind) served with the request naming this node.
RequestHandler handle_forwarded_history_request(RequestHandler local, const Uuid& this_node);

// The forwarded-path handlers of the three change-history kinds `table` serves.
std::map<ClientMessageKind, RequestHandler> forwarded_history_handlers(const HandlerTable& table, const Uuid& this_node);

}  // namespace wendro::daemon::server
