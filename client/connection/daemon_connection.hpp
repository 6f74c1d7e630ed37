#pragma once
// The client's authenticated connection to one daemon: requests out as JSON text frames,
// server messages in through the chunk and output-part reassembly, the wait for the reply to
// one request (notices printed, pushes dropped), and connecting to one node or the first
// reachable node of a list.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client/console.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/node/client_notice.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/client_auth/handshake_link.hpp"

namespace wendro::client {

template <class T>
using Task = boost::asio::awaitable<T>;

struct DialRequest;

class DaemonConnection {
 public:
  // Over a link already open (tests hand in a scripted node).
  explicit DaemonConnection(std::unique_ptr<client_auth::HandshakeLink> link);
  explicit DaemonConnection(client_auth::ConnectedNode node);
  DaemonConnection(DaemonConnection&&) noexcept;
  DaemonConnection& operator=(DaemonConnection&&) noexcept;
  ~DaemonConnection();

  std::optional<std::string> daemon_version;
  std::optional<std::string> platform;
  std::optional<std::string> connection_id;  // the daemon's name for this connection

  // One request as one text frame; "websocket send error" on failure.
  Task<Result<void>> send(ClientMessage message);
  // One binary frame (terminal input); "websocket send error" on failure.
  Task<Result<void>> send_binary(std::string data);
  // The next whole frame (text, binary output, close, end or transport error).
  Task<chunked::WsPoll> next_frame();
  // The next server message; a binary output frame comes as an `output` message.
  Task<Result<ServerMessage>> recv_message();
  // The first message `accepts` takes, or an `error` reply. Notices are printed on the error
  // stream, `unsupported_request` fails, every other push is dropped.
  using Accepts = std::function<bool(const ServerMessage&)>;
  Task<Result<ServerMessage>> recv_response(Accepts accepts, const Console& console);
  // Sends a close frame when the link is a WebSocket.
  Task<void> close();
  // Ends the transport at once (a WebSocket link only: `can_abort`): what is outstanding on it
  // ends with an error.
  bool can_abort() const;
  void abort();
  // For a connection whose replies are all in: sends the close frame and ends the transport
  // at once, without the round trip of waiting for the daemon's close. A TLS link closes as
  // `close` does (its close_notify goes after the daemon's close).
  Task<void> close_without_wait();

 private:
  friend Task<Result<DaemonConnection>> start_daemon_connection(DialRequest, std::optional<ClientMessage>);

  std::optional<client_auth::ConnectedNode> node_;
  std::unique_ptr<client_auth::HandshakeLink> owned_;
  client_auth::HandshakeLink* link_ = nullptr;
  // The close frame's mask, drawn with the masks of the first frames (one draw from the system
  // random source a connection); none: drawn at the close.
  std::optional<std::array<std::uint8_t, 4>> close_mask_;
};

// Accepts the messages of one kind.
DaemonConnection::Accepts accept_kind(ServerMessageKind kind);

// "[warning] message [session]" and the detail on a line indented by ten spaces.
void print_notice(const Console& console, const ClientNotice& notice);

// The kind tag of a message ("unknown" for the fallback kind).
std::string message_type_tag(const ServerMessage& message);

struct DialRequest {
  std::string host;
  std::uint16_t port = 9178;
  std::string token;
  bool tls = false;
};

// The connection over a node's open, checked stream (not yet authenticated).
DaemonConnection new_daemon_connection(client_auth::ConnectedNode node);

// Dials (checking the node's identity before the token leaves), then authenticates.
Task<Result<DaemonConnection>> connect_daemon(DialRequest request, const Console& console);
// `connect_daemon` in two steps, for a caller that sends its request right behind the sign-in
// instead of waiting a round trip for its answer: the dial and the `auth` frame, then
// `finish_sign_in`, which reads that answer before any other message ("authentication failed:
// <reason>" when refused). The daemon reads nothing behind a sign-in it refuses, so a request
// sent early is served only for a connection that signed in.
// With `first`, that request goes in the same write as the `auth` frame.
Task<Result<DaemonConnection>> start_daemon_connection(DialRequest request,
                                                       std::optional<ClientMessage> first = std::nullopt);
Task<Result<void>> finish_sign_in(DaemonConnection& connection);
// The first entry of `nodes` that connects, and its address.
struct AnyNode {
  DaemonConnection connection;
  std::string address;
};
Task<Result<AnyNode>> connect_any_node(std::vector<std::string> nodes, std::string token, bool tls,
                                       const Console& console);

}  // namespace wendro::client
