#include "client/connection/daemon_connection.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include "client/client_log.hpp"
#include "client/connection/client_frames.hpp"
#include "client/connection/connect.hpp"
#include "protocol/node/client_notice.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "util/crypto/random.hpp"
#include "util/net/address_text.hpp"
#include "util/platform/host.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client {
namespace sm = server_message;
using chunked::WsMessage;

DaemonConnection::DaemonConnection(std::unique_ptr<client_auth::HandshakeLink> link)
    : owned_(std::move(link)), link_(owned_.get()) {}

DaemonConnection::DaemonConnection(client_auth::ConnectedNode node) : node_(std::move(node)), link_(&node_->link()) {}

DaemonConnection new_daemon_connection(client_auth::ConnectedNode node) { return DaemonConnection(std::move(node)); }

DaemonConnection::DaemonConnection(DaemonConnection&& other) noexcept
    : daemon_version(std::move(other.daemon_version)),
      platform(std::move(other.platform)),
      connection_id(std::move(other.connection_id)),
      node_(std::move(other.node_)),
      owned_(std::move(other.owned_)),
      link_(owned_ ? owned_.get() : node_ ? &node_->link() : nullptr),
      close_mask_(other.close_mask_) {
  other.link_ = nullptr;
}

DaemonConnection& DaemonConnection::operator=(DaemonConnection&& other) noexcept {
  daemon_version = std::move(other.daemon_version);
  platform = std::move(other.platform);
  connection_id = std::move(other.connection_id);
  node_ = std::move(other.node_);
  owned_ = std::move(other.owned_);
  link_ = owned_ ? owned_.get() : node_ ? &node_->link() : nullptr;
  close_mask_ = other.close_mask_;
  other.link_ = nullptr;
  return *this;
}

DaemonConnection::~DaemonConnection() = default;

Task<Result<void>> DaemonConnection::send(ClientMessage message) {
  std::string text;
  text.reserve(128);
  write_client_message(message, text);
  auto sent = co_await link_->send_text(std::move(text));
  if (!sent) co_return std::unexpected(std::move(sent.error()).context("websocket send error"));
  co_return Result<void>{};
}

Task<Result<void>> DaemonConnection::send_binary(std::string data) {
  auto sent = co_await link_->send_binary(std::move(data));
  if (!sent) co_return std::unexpected(std::move(sent.error()).context("websocket send error"));
  co_return Result<void>{};
}

Task<chunked::WsPoll> DaemonConnection::next_frame() { co_return co_await link_->receive(); }

Task<Result<ServerMessage>> DaemonConnection::recv_message() {
  for (;;) {
    auto frame = co_await next_frame();
    if (std::holds_alternative<chunked::WsEnd>(frame)) co_return fail("connection closed by server");
    if (auto* e = std::get_if<Error>(&frame)) co_return failf("websocket error: {}", e->to_string());
    auto* m = std::get_if<WsMessage>(&frame);
    if (!m) continue;
    if (m->kind == WsMessage::Kind::close) co_return fail("connection closed by server");
    if (m->kind == WsMessage::Kind::text) {
      auto parsed = read_server_message(m->data);
      if (!parsed) co_return std::unexpected(std::move(parsed.error()).context("invalid server message"));
      co_return std::move(*parsed);
    }
    if (m->kind != WsMessage::Kind::binary) continue;
    auto decoded = decode_binary_frame(m->data);
    if (!decoded) continue;
    if (auto* out = std::get_if<BinaryFrame::Output>(&decoded->v)) {
      co_return ServerMessage::make(sm::Output{.session_id = out->session_id, .seq = out->seq,
                                               .data = text::lossy_utf8(out->payload)});
    }
  }
}

Task<Result<ServerMessage>> DaemonConnection::recv_response(Accepts accepts, const Console& console) {
  for (;;) {
    auto message = co_await recv_message();
    if (!message) co_return message;
    if (message->kind == ServerMessageKind::Error || accepts(*message)) co_return message;
    if (const auto* u = message->get<sm::UnsupportedRequest>()) co_return fail("error: " + u->message);
    if (const auto* n = message->get<sm::ClientNotice>()) {
      print_notice(console, n->notice);
      continue;
    }
    connect_log().debug("recv_response: dropping unsolicited push while awaiting reply",
                        {log::kv("skipped", message_type_tag(*message))});
  }
}

bool DaemonConnection::can_abort() const { return node_.has_value(); }

void DaemonConnection::abort() {
  if (node_) node_->socket().stream().close();
}

Task<void> DaemonConnection::close() {
  if (node_) (void)co_await node_->socket().close(1000);
}

Task<void> DaemonConnection::close_without_wait() {
  if (!node_) co_return;
  auto& stream = node_->socket().stream();
  if (stream.tls_peer()) {
    (void)co_await node_->socket().close(1000);
    co_return;
  }
  // A client's close frame (code 1000), masked as a client's frames are. The daemon answers
  // it with its own close and ends the connection; nothing is left to read here. Frames held
  // on the stream (a pong the reply's read answered) go in the same write, ahead of it.
  std::array<std::uint8_t, 8> frame{0x88, 0x82, 0, 0, 0, 0, 0x03, 0xe8};
  auto mask = close_mask_ ? Result<std::array<std::uint8_t, 4>>(*close_mask_) : crypto::random_array<4>();
  if (mask) {
    std::copy(mask->begin(), mask->end(), frame.begin() + 2);
    frame[6] ^= (*mask)[0];
    frame[7] ^= (*mask)[1];
  }
  (void)co_await boost::asio::async_write(stream, boost::asio::buffer(frame),
                                          boost::asio::as_tuple(boost::asio::use_awaitable));
  if (stream.holding_writes()) (void)co_await stream.send_held();
  stream.close();
}

DaemonConnection::Accepts accept_kind(ServerMessageKind kind) {
  return [kind](const ServerMessage& m) { return m.kind == kind; };
}

void print_notice(const Console& console, const ClientNotice& notice) {
  std::string line = fmt::format("[{}] {}", notice.level == ClientNoticeLevel::Warning ? "warning" : "info",
                                 notice.message);
  if (notice.session_id) line += " [" + notice.session_id->to_string() + "]";
  line += "\n";
  if (notice.detail) line += std::string(10, ' ') + *notice.detail + "\n";
  console.eprint(line);
}

std::string message_type_tag(const ServerMessage& message) {
  auto tag = message.tag();
  return tag.empty() ? std::string("unknown") : std::string(tag);
}

Task<Result<DaemonConnection>> start_daemon_connection(DialRequest request, std::optional<ClientMessage> first) {
  DialTarget target{.host = request.host, .port = request.port, .tls = request.tls, .token = request.token};
  auto& registry = PinRegistry::process();
  auto node = co_await connect_checked(std::move(target), registry);
  if (!node) co_return std::unexpected(std::move(node.error()));
  auto& stream = node->socket().stream();
  DaemonConnection connection = new_daemon_connection(std::move(*node));
  client_message::Auth auth{.token = request.token, .client_name = std::nullopt, .prefer_leader = false,
                            .client_kind = ClientKind{ClientKind::Cli{std::string(platform::kPlatformId)}}};
  auto message = ClientMessage::make(std::move(auth));
  if (!first) {
    if (auto sent = co_await connection.send(std::move(message)); !sent) co_return std::unexpected(std::move(sent.error()));
    co_return std::move(connection);
  }
  // Both frames leave in one write, made here rather than through the WebSocket's own writes:
  // one segment for the daemon to read, and no turn of the loop between the frames.
  // The masks of both frames and of the close that ends the connection, in one draw.
  auto masks = crypto::random_array<12>();
  if (!masks) co_return std::unexpected(std::move(masks.error()).context("websocket send error"));
  connection.close_mask_ = std::array<std::uint8_t, 4>{(*masks)[8], (*masks)[9], (*masks)[10], (*masks)[11]};
  std::string frames;
  {
    std::string text;
    text.reserve(256);
    write_client_message(message, text);
    append_client_frame(frames, kTextFrame, text, {(*masks)[0], (*masks)[1], (*masks)[2], (*masks)[3]});
    text.clear();
    write_client_message(*first, text);
    append_client_frame(frames, kTextFrame, text, {(*masks)[4], (*masks)[5], (*masks)[6], (*masks)[7]});
  }
  if (auto ec = co_await write_frames(stream, std::move(frames)))
    co_return std::unexpected(Error(ec.message()).context("websocket send error"));
  // The daemon's first ping usually comes in one segment with the sign-in's answer and the
  // reply: its pong then leaves with the close, after the answer, not on the way to it. A
  // read that must wait on the daemon sends it at once.
  stream.hold_writes_until_read();
  co_return std::move(connection);
}

Task<Result<void>> finish_sign_in(DaemonConnection& connection) {
  auto reply = co_await connection.recv_message();
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* result = reply->get<sm::AuthResult>();
  if (!result) co_return failf("unexpected server response: {}", message_type_tag(*reply));
  if (!result->success) co_return failf("authentication failed: {}", result->message.value_or("unknown"));
  connection.daemon_version = result->daemon_version;
  connection.platform = result->platform;
  connection.connection_id = result->connection_id;
  co_return Result<void>{};
}

Task<Result<DaemonConnection>> connect_daemon(DialRequest request, const Console& console) {
  (void)console;  // the dial's warnings go to the process's standard error
  auto connection = co_await start_daemon_connection(std::move(request));
  if (!connection) co_return connection;
  if (auto signed_in = co_await finish_sign_in(*connection); !signed_in)
    co_return std::unexpected(std::move(signed_in.error()));
  co_return connection;
}

Task<Result<AnyNode>> connect_any_node(std::vector<std::string> nodes, std::string token, bool tls,
                                       const Console& console) {
  std::set<std::string> tried;
  std::vector<std::string> lines;
  for (const auto& entry : nodes) {
    auto address = parse_host_port(entry);
    if (!address) {
      lines.push_back(entry + ": invalid address format");
      continue;
    }
    auto key = net::host_port_text(address->first, address->second);
    if (!tried.insert(key).second) continue;
    DialRequest request{.host = address->first, .port = address->second, .token = token, .tls = tls};
    auto connected = co_await connect_daemon(std::move(request), console);
    if (connected) co_return AnyNode{std::move(*connected), key};
    lines.push_back(entry + ": " + connected.error().to_string());
  }
  co_return failf("failed to connect to any cluster node.\nTried:\n{}", fmt::join(lines, "\n"));
}

}  // namespace wendro::client
