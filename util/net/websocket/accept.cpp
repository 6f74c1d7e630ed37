// The server's side of the upgrade, from a request the HTTP server already read.
#include <chrono>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "util/clock.hpp"
#include "util/net/websocket/impl.hpp"

namespace wendro::net {
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

asio::awaitable<error_code> WebSocket::accept(const UpgradeRequest& request, std::size_t max_message) {
  // A message channel has no upgrade: it carries messages from its start.
  if (impl_->channel) co_return boost::asio::error::operation_not_supported;
  namespace http = boost::beast::http;
  http::request<http::empty_body> req{http::verb::get, request.target, 11};
  for (const auto& [name, value] : request.fields) req.insert(name, value);
  impl_->ws->read_message_max(max_message);
  // The upgrade answer has a time limit, kept as the transport's deadline rather than the
  // WebSocket's own handshake timer: a stream whose deadline is only a stored time (the
  // daemon's accepted sockets) then arms and cancels no timer for each connection. Liveness
  // after the answer is the connection's own business.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = websocket::stream_base::none();
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  impl_->ws->set_option(timeouts);
  impl_->transport->expires_at(wendro::Clock::real().now_steady() + std::chrono::seconds(30));
  auto [ec] = co_await impl_->ws->async_accept(req, websocket_detail::kAsTuple);
  if (impl_->transport) impl_->transport->expires_at(std::nullopt);
  impl_->server = !ec;
  co_return ec;
}

}  // namespace wendro::net
