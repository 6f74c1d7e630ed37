#pragma once
// The adopting daemon's client link to a remote daemon: opened over raw-key TLS with the
// remote's identity captured (and pinned when the user gave one), authenticated with a pairing
// code or the remote's token (a token is sent only after the remote proved it knows it), then
// driven one request and one awaited reply at a time. Replies that are not awaited are dropped,
// so a remote that pushes events does not disturb a wait.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::daemon::cluster_formation {

// A failed conversation: its text with the chain of causes, and the typed refusal of the
// handshake when there was one (its sentence for the user is fixed by its kind).
using AdoptFailure = client_auth::HandshakeError;
template <class T>
using AdoptResult = std::expected<T, AdoptFailure>;

AdoptFailure adopt_failure(std::string text);

struct RemoteDaemon {
  client_auth::ConnectedNode node;
  identity::NodeIdentity presented;
};

struct RemoteTarget {
  std::string host;
  std::uint16_t port = 0;
  AdoptCredential credential;
  std::optional<identity::NodeIdentity> expected;
};

// Connects, checks the presented identity (present, not this node's own) and authenticates.
// `blocking` runs the pairing's key derivation.
boost::asio::awaitable<AdoptResult<RemoteDaemon>> connect_remote_daemon(const RemoteTarget& target,
                                                                        const identity::NodeIdentity& own,
                                                                        boost::asio::any_io_executor blocking);

// One request as one text frame; a failure is "failed to send to the remote daemon: {}".
boost::asio::awaitable<AdoptResult<void>> send_remote_request(client_auth::HandshakeLink& link, const ClientMessage& request);

// What a waiter makes of one reply: none goes on waiting; a value or a failure ends the wait.
template <class T>
using ReplyVerdict = std::optional<AdoptResult<T>>;
using ReplyFilter = std::function<ReplyVerdict<ServerMessage>(const ServerMessage&)>;

// Reads replies until `accept` takes one, the remote closes ("the remote daemon closed the
// connection before {what}"), the link fails ("websocket error waiting for {what}: {error}")
// or `limit` passes ("the remote daemon did not answer {what} in time"). Frames that are not
// server messages are dropped.
boost::asio::awaitable<AdoptResult<ServerMessage>> await_remote_reply(
    client_auth::HandshakeLink& link, std::string_view what, std::chrono::seconds limit, const ReplyFilter& accept);

// The sentence shown to the user for a failed adoption: fixed by the kind of a typed refusal,
// else the failure's text with its chain of causes.
std::string describe_adopt_failure(const AdoptFailure& failure, std::string_view host, std::uint16_t port);

}  // namespace wendro::daemon::cluster_formation
