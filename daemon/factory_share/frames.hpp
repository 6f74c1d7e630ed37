#pragma once
// What a guest reads on its connection to a share's home: the replies a share may carry, each
// decoded as its server message, and the reading loop over such a connection.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "protocol/server_message/server_message.hpp"

namespace wendro::client_auth {
class ConnectedNode;
}

namespace wendro::factory_share {

// One incoming frame as a reply; none for what a share does not carry. A reply that does not
// decode becomes an error naming its kind when it answers a request.
std::optional<ServerMessage> parse_share_reply(std::string_view text);

struct ShareClosed {};
// The next reply, the end of the connection, or "connection to the sharing node failed: {}".
using ShareRead = std::variant<ServerMessage, ShareClosed, std::string>;
boost::asio::awaitable<ShareRead> next_share_reply(client_auth::ConnectedNode& connection);

}  // namespace wendro::factory_share
