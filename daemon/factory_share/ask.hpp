#pragma once
// A guest's requests to a share's home, carried by the share's link: one at a time, each
// answered by the first reply of the home that is no board, card entry or keepalive answer.
// And the one answer a join connection waits for.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include <string>
#include <variant>

#include "daemon/factory_share/frames.hpp"
#include "daemon/factory_share/registry.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::client_auth {
class ConnectedNode;
}

namespace wendro::factory_share {

// How long the home may take to answer a request of this kind.
std::chrono::seconds share_answer_limit(ClientMessageKind kind);

// The home's answer (an `error` or `factory_error` answer too), or "this node does not hold the
// share's connection", "the sharing node did not answer in time", "the share's connection
// stopped", "the share's connection dropped", or the link's own failure.
boost::asio::awaitable<Result<ServerMessage>> ask_share_home(ShareRegistry& registry, const Uuid& share_id, ClientMessage request);
boost::asio::awaitable<Result<ServerMessage>> send_on_share_link(ShareRegistry& registry, ShareLink& link, ClientMessage request,
                                                                 std::chrono::seconds limit);

// The home's `factory_share_joined`, skipping what comes before it; "timed out" when the limit
// passes first.
boost::asio::awaitable<Result<server_message::FactoryShareJoined>> await_join_answer(ShareRegistry& registry,
                                                                                    std::shared_ptr<client_auth::ConnectedNode> c,
                                                                                    std::chrono::seconds limit);

// What a fresh link connection heard in answer to its `auth`: the home's `auth_result` (other
// replies before it are skipped), the connection's end, a read failure's text, or the limit
// passing first (the connection is then closed).
struct ShareAuthTimedOut {};
using ShareAuthRead = std::variant<server_message::AuthResult, ShareClosed, std::string, ShareAuthTimedOut>;
boost::asio::awaitable<ShareAuthRead> await_share_auth(ShareRegistry& registry, std::shared_ptr<client_auth::ConnectedNode> c,
                                                       std::chrono::seconds limit);

}  // namespace wendro::factory_share
