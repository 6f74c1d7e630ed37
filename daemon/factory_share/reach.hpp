#pragma once
// How the two nodes of a share find each other: the side a node describes itself with, and the
// race of connection attempts a guest runs to reach its share's home from that description.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory_share/services.hpp"
#include "daemon/factory_share/stop.hpp"
#include "protocol/factory/share.hpp"
#include "util/error.hpp"

namespace wendro::client_auth {
class ConnectedNode;
}

namespace wendro::factory_share {

FactoryShareSide own_share_side(const ShareServices& s, std::string label);

// Every usable address tried at once with the home's identity pinned, and its tunnel endpoint
// after a head start; the first connection wins and the others are dropped. Failures:
// "malformed node identity", "the share's tunnel endpoint is not its node identity", "the share
// names no way to reach its node", "could not reach the sharing node ({})". When `stop` fires
// first the race ends with an empty connection and every attempt still running is cancelled.
boost::asio::awaitable<Result<std::shared_ptr<client_auth::ConnectedNode>>> reach_share_home(FactoryShareSide home,
                                                                                 std::shared_ptr<ShareStop> stop = nullptr);

}  // namespace wendro::factory_share
