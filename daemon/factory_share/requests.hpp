#pragma once
// The five share requests: creating a share with its single-use invite link, joining one from
// such a link, changing what a share covers, stopping it from either side, and listing the
// shares of the whole cluster. Each is first routed to the node that holds the share or that
// the request names.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory_share/services.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::factory_share {

bool is_share_request(ClientMessageKind kind);

// One reply per request. `local_only`: the request came from a peer and is served here alone.
boost::asio::awaitable<ServerMessage> handle_factory_share(std::shared_ptr<const ShareServices> s, ClientMessage request,
                                                           bool local_only);

// Whether this node stores the share, in either role (a failed read counts as no).
bool has_factory_share(const ShareServices& s, const Uuid& share_id);

}  // namespace wendro::factory_share
