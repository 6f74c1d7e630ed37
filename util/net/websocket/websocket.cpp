/*
 * Builds a connection on one of two backends, a byte stream driven by Beast or a message channel,
 * and serves the calls that complete without waiting. Each call tests for the channel first,
 * because with a channel both the Beast stream and the transport are empty.
 */
#include "util/net/websocket/websocket.hpp"

#include "util/net/websocket/impl.hpp"

namespace wendro::net {
namespace websocket = boost::beast::websocket;

WebSocket::WebSocket(std::unique_ptr<ByteStream> stream) : impl_(std::make_unique<Impl>(std::move(stream))) {}
WebSocket::WebSocket(std::unique_ptr<MessageChannel> channel) : impl_(std::make_unique<Impl>(std::move(channel))) {}
// Defaulted here, where Impl is a complete type, as unique_ptr needs to delete it.
WebSocket::~WebSocket() = default;
// The moved-from object holds no Impl: it may only be destroyed or assigned to.
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;

ByteStream& WebSocket::stream() { return impl_->channel ? impl_->channel->stream() : *impl_->transport; }

void WebSocket::on_control(std::function<void(Control, std::string_view)> handler) {
  if (impl_->channel) return impl_->channel->on_control(std::move(handler));
  impl_->ws->control_callback([handler = std::move(handler)](websocket::frame_type kind, boost::beast::string_view payload) {
    Control c = kind == websocket::frame_type::ping   ? Control::ping
                : kind == websocket::frame_type::pong ? Control::pong
                                                      : Control::close;
    // The payload is a view into Beast's own storage, so a handler that keeps it must copy it.
    handler(c, std::string_view(payload.data(), payload.size()));
  });
}

std::optional<WebSocket::CloseReason> WebSocket::close_reason() const {
  if (impl_->channel) return impl_->channel->close_reason();
  const auto& r = impl_->ws->reason();
  if (!r.code && r.reason.empty()) return std::nullopt;
  // The reason is copied, so the result may outlive the stream.
  return CloseReason{static_cast<std::uint16_t>(r.code), std::string(r.reason.data(), r.reason.size())};
}

void WebSocket::set_max_message(std::size_t bytes) {
  if (impl_->channel) return impl_->channel->set_max_message(bytes);
  impl_->ws->read_message_max(bytes);
}

}  // namespace wendro::net
