#include "util/client_auth/websocket_link.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include "util/client_auth/client_auth.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client_auth {
namespace asio = boost::asio;
namespace beast = boost::beast;

asio::awaitable<Result<PlainNode>> connect_node_plain(std::string host, std::uint16_t port,
                                                      std::chrono::milliseconds timeout) {
  std::string address = node_address(host, port, false);
  std::string name(text::trim_unicode_space(host));
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  auto executor = co_await asio::this_coro::executor;
  auto deadline = std::chrono::steady_clock::now() + timeout;

  asio::ip::tcp::resolver resolver(executor);
  auto [rec, endpoints] =
      co_await resolver.async_resolve(name, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  if (rec) co_return std::unexpected(Error(rec.message()).context("failed to connect to " + address));

  PlainNode node{beast::websocket::stream<beast::tcp_stream>(executor)};
  auto& tcp = beast::get_lowest_layer(node.ws);
  tcp.expires_at(deadline);
  auto [cec, ep] = co_await tcp.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (cec == beast::error::timeout) co_return fail("timed out connecting to " + address);
  if (cec) co_return std::unexpected(Error(cec.message()).context("failed to connect to " + address));

  tcp.expires_at(deadline);
  std::string host_header = (name.find(':') != std::string::npos ? "[" + name + "]" : name) + ":" + std::to_string(port);
  auto [hec] = co_await node.ws.async_handshake(host_header, "/ws", asio::as_tuple(asio::use_awaitable));
  if (hec == beast::error::timeout) co_return fail("timed out connecting to " + address);
  if (hec && hec.category() == beast::http::make_error_code(beast::http::error::bad_version).category())
    co_return failf(
        "failed to connect to {}: the daemon did not answer plain HTTP. A daemon older than 1.15 with a TLS "
        "certificate configured serves only TLS here; update that node (`wendro doctor --fix` from an elevated "
        "shell on it)",
        address);
  if (hec) co_return std::unexpected(Error(hec.message()).context("failed to connect to " + address));
  // The stream's own time-outs take over for the exchange that follows.
  tcp.expires_never();
  co_return std::move(node);
}

}  // namespace wendro::client_auth
