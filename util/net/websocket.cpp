/*
 * Carries whole WebSocket messages over a ByteStream, with Beast doing the protocol and each
 * operation a coroutine that returns its failure as an error_code. An upgrade must come first:
 * handshake as client, accept for a request already parsed, or accept_from_stream for one still
 * unread. Beast allows one read and one write at a time, so callers must not overlap two of a
 * kind.
 */
#include "util/net/websocket.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace wendro::net {
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

namespace {
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// The largest piece of a message written at once: a server sends a longer message as frames
// of this size, and a client masks through a buffer of it. Beast's 4 KiB would cut a 16 KiB
// message into four writes, and over TLS into four records, each written and awaited alone.
constexpr std::size_t kWriteBuffer = 64 * 1024;
}  // namespace

// On the heap behind impl_, so moving a WebSocket moves only a pointer and the reference ws holds
// to *transport stays valid. transport is declared first because ws must be destroyed before it.
struct WebSocket::Impl {
  explicit Impl(std::unique_ptr<ByteStream> s) : transport(std::move(s)), ws(*transport) {
    ws.write_buffer_bytes(kWriteBuffer);
  }
  std::unique_ptr<ByteStream> transport;
  websocket::stream<ByteStream&> ws;
};

WebSocket::WebSocket(std::unique_ptr<ByteStream> stream) : impl_(std::make_unique<Impl>(std::move(stream))) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
WebSocket::~WebSocket() = default;
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;

ByteStream& WebSocket::stream() { return *impl_->transport; }

asio::awaitable<error_code> WebSocket::handshake(std::string_view host, std::string_view target) {
  auto [ec] = co_await impl_->ws.async_handshake(host, target, kAsTuple);
  co_return ec;
}

asio::awaitable<error_code> WebSocket::accept(const UpgradeRequest& request, std::size_t max_message) {
  namespace http = boost::beast::http;
  http::request<http::empty_body> req{http::verb::get, request.target, 11};
  // insert keeps repeated fields side by side, where set would replace the earlier one.
  for (const auto& [name, value] : request.fields) req.insert(name, value);
  impl_->ws.read_message_max(max_message);
  // The upgrade answer has a time limit; liveness after it is the connection's own business.
  websocket::stream_base::timeout timeouts{};
  // Beast applies this limit to its closing handshake as well.
  timeouts.handshake_timeout = std::chrono::seconds(30);
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  impl_->ws.set_option(timeouts);
  auto [ec] = co_await impl_->ws.async_accept(req, kAsTuple);
  co_return ec;
}

asio::awaitable<error_code> WebSocket::write_text(std::string_view text) {
  // The message type is a setting of the stream that outlasts a write, so each write sets it anew.
  impl_->ws.text(true);
  // The buffer only points at the caller's bytes, which must live until this completes.
  auto [ec, n] = co_await impl_->ws.async_write(asio::buffer(text.data(), text.size()), kAsTuple);
  (void)n;
  co_return ec;
}

asio::awaitable<std::pair<error_code, WebSocket::Message>> WebSocket::read() {
  boost::beast::flat_buffer buffer;
  auto [ec, n] = co_await impl_->ws.async_read(buffer, kAsTuple);
  (void)n;
  // A peer's close arrives here as an error too; close_reason then tells its code.
  if (ec) co_return std::pair{ec, Message{}};
  co_return std::pair{ec, Message{impl_->ws.got_text(), boost::beast::buffers_to_string(buffer.data())}};
}

asio::awaitable<error_code> WebSocket::close(std::uint16_t code, std::string_view reason) {
  websocket::close_reason how(code);
  // A control frame carries 125 bytes and the code takes 2, so a 200-byte reason is cut to 123.
  how.reason.assign(reason.data(), std::min(reason.size(), how.reason.max_size()));
  auto [ec] = co_await impl_->ws.async_close(how, kAsTuple);
  co_return ec;
}

asio::awaitable<error_code> WebSocket::write_binary(std::string_view bytes) {
  impl_->ws.binary(true);
  auto [ec, n] = co_await impl_->ws.async_write(asio::buffer(bytes.data(), bytes.size()), kAsTuple);
  (void)n;
  co_return ec;
}

asio::awaitable<error_code> WebSocket::ping(std::string_view payload) {
  // Cut to the 125 bytes a control frame holds: a 130-byte payload loses its last 5.
  auto cut = payload.substr(0, websocket::ping_data::static_capacity);
  websocket::ping_data data;
  data.assign(cut.data(), cut.size());
  auto [ec] = co_await impl_->ws.async_ping(data, kAsTuple);
  co_return ec;
}

void WebSocket::on_control(std::function<void(Control, std::string_view)> handler) {
  // Beast calls this while a read processes control frames, so a read must be pending for them to
  // be noticed. The payload view is good only during the call.
  impl_->ws.control_callback([handler = std::move(handler)](websocket::frame_type kind, boost::beast::string_view payload) {
    Control c = kind == websocket::frame_type::ping   ? Control::ping
                : kind == websocket::frame_type::pong ? Control::pong
                                                      : Control::close;
    handler(c, std::string_view(payload.data(), payload.size()));
  });
}

std::optional<WebSocket::CloseReason> WebSocket::close_reason() const {
  const auto& r = impl_->ws.reason();
  // Code 0 with no text means that no close frame came, or one with an empty body.
  if (!r.code && r.reason.empty()) return std::nullopt;
  return CloseReason{static_cast<std::uint16_t>(r.code), std::string(r.reason.data(), r.reason.size())};
}

asio::awaitable<error_code> WebSocket::accept_from_stream() {
  // Beast reads the request from the stream itself; unlike accept, this sets neither message limit
  // nor timeouts.
  auto [ec] = co_await impl_->ws.async_accept(kAsTuple);
  co_return ec;
}

void WebSocket::set_max_message(std::size_t bytes) { impl_->ws.read_message_max(bytes); }

}  // namespace wendro::net
