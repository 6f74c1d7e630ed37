/*
 * Turns a target host into an open WebSocket wrapped as a ConnectedNode. open_node_socket picks
 * the route: loopback without forced TLS goes through connect_node_plain, the rest through
 * connect_tls. Both hand the bare name to dial, which runs TCP, optional TLS and the upgrade to
 * /ws in that order under one steady-clock deadline. The codes dial returns become text naming the
 * address in the two connect functions, where a key that contradicts the pin becomes the typed
 * refusal.
 */
#include "util/client_auth/connect_node.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include "util/client_auth/websocket_link.hpp"
#include "util/clock.hpp"
#include "util/net/address_text.hpp"
#include "util/net/transports.hpp"
#include "util/text/unicode.hpp"
#include "util/tls/config.hpp"

namespace wendro::client_auth {
namespace asio = boost::asio;
namespace beast = boost::beast;
using net::error_code;

namespace {

// The name to resolve: trimmed, one pair of brackets removed.
std::string dial_name(std::string_view host) {
  std::string name(text::trim_unicode_space(host));
  // " [::1] " ends up as "::1", while "[::1" stays as it is because both ends must match. The size
  // check also keeps front() off an empty string.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  return name;
}

// The upgrade of a plain stream, ended at `deadline` by one timer that closes the transport:
// the stream itself stays untimed, so the request's write and the answer's read go straight
// to the socket, with no timer armed and cancelled for each of them.
asio::awaitable<error_code> upgrade_before(net::WebSocket& ws, const std::string& host_header,
                                           Clock::SteadyTime deadline, const asio::any_io_executor& executor) {
  struct Outcome {
    bool finished = false;
    bool expired = false;
  };
  // Shared with the timer's handler, which can still be queued after this coroutine has returned
  // and its frame is gone.
  auto outcome = std::make_shared<Outcome>();
  auto& stream = ws.stream();
  stream.expires_at(std::nullopt);
  Timer limit(executor, deadline);
  limit.async_wait([outcome, &stream](error_code ec) {
    // An expiry already queued when cancel() runs arrives without an error. `finished` stops it
    // from touching `stream`, which may be in use or destroyed by then.
    if (ec || outcome->finished) return;
    outcome->expired = true;
    stream.close();
  });
  error_code ec = co_await ws.handshake(host_header, "/ws");
  outcome->finished = true;
  limit.cancel();
  // Closing the stream makes the handshake end with some other error, so the flag decides what the
  // caller sees.
  if (outcome->expired) co_return beast::error::timeout;
  co_return ec;
}

// Resolves the name, connects the TCP layer, runs the TLS handshake over it when `tls` is
// given, then the WebSocket upgrade, all under one deadline.
asio::awaitable<std::pair<error_code, std::unique_ptr<net::WebSocket>>> dial(
    const std::string& name, std::uint16_t port, std::chrono::milliseconds timeout,
    std::shared_ptr<const tls::ClientConfig> tls) {
  // Fixed once for all steps: with a 15000 ms timeout, a TCP connect that takes 4 s leaves 11 s
  // for the rest.
  auto deadline = Clock::real().now_steady() + timeout;
  auto [cec, stream] = co_await net::connect_tcp(name, port, deadline);
  if (cec) co_return std::pair{cec, nullptr};
  if (!tls) {
    auto ws = std::make_unique<net::WebSocket>(std::move(stream));
    std::string host_header = net::host_port_text(name, port);
    auto executor = co_await asio::this_coro::executor;
    error_code hec = co_await upgrade_before(*ws, host_header, deadline, executor);
    if (hec) co_return std::pair{hec, nullptr};
    co_return std::pair{error_code{}, std::move(ws)};
  }
  // Over TLS the stream's deadline covers the TLS handshake and the upgrade.
  auto [sec, secured] = co_await net::start_tls_client(std::move(stream), std::move(tls));
  if (sec) co_return std::pair{sec, nullptr};
  auto ws = std::make_unique<net::WebSocket>(std::move(secured));
  std::string host_header = net::host_port_text(name, port);
  if (error_code hec = co_await ws->handshake(host_header, "/ws")) co_return std::pair{hec, nullptr};
  // The stream's own time-outs take over for the exchange that follows.
  ws->stream().expires_at(std::nullopt);
  co_return std::pair{error_code{}, std::move(ws)};
}

std::optional<identity::NodeIdentity> presented_identity(const tls::PresentedKey& cell) {
  auto key = cell.get();
  if (!key) return std::nullopt;
  return identity::NodeIdentity{*key};
}

asio::awaitable<HandshakeResult<ConnectedNode>> connect_tls(const ConnectTarget& target) {
  std::string address = node_address(target.host, target.port, true);
  std::optional<tls::RawKey> pin;
  if (target.pin) pin = target.pin->key;
  auto settings = tls::client_tls_config(pin, std::nullopt, {});
  if (!settings) co_return std::unexpected(HandshakeError{std::move(settings.error()), {}});

  auto dial_name_arg = dial_name(target.host);
  auto [ec, ws] = co_await dial(std::move(dial_name_arg), target.port, target.timeout, settings->config);
  // Read even when the dial failed, because a recorded key is what lets tls_dial_failure tell a
  // pin mismatch from a transport failure.
  auto presented = presented_identity(*settings->presented);
  // Tested before the pin is compared, so a dial that ran out of time is a timeout even if a key
  // was recorded.
  if (ec == beast::error::timeout)
    co_return std::unexpected(HandshakeError{Error("timed out connecting to " + address), {}});
  if (ec) co_return std::unexpected(tls_dial_failure(target.pin, presented, address, Error(ec.message())));
  auto identity = tls_dial_identity(presented, address);
  if (!identity) co_return std::unexpected(std::move(identity.error()));
  co_return ConnectedNode(std::move(ws), *identity);
}

}  // namespace

// The link is built from *ws_, so `ws` must not be null, and ws_ is declared before link_ to be
// built first and destroyed last. Both objects live on the heap, so moving a ConnectedNode leaves
// the link's reference valid.
ConnectedNode::ConnectedNode(std::unique_ptr<net::WebSocket> ws, std::optional<identity::NodeIdentity> presented)
    : ws_(std::move(ws)), link_(std::make_unique<WebSocketLink>(*ws_)), presented_(presented) {}

asio::awaitable<HandshakeResult<ConnectedNode>> open_node_socket(ConnectTarget target) {
  if (uses_tls(target.host, target.force_tls)) co_return co_await connect_tls(target);
  auto ws = co_await connect_node_plain(target.host, target.port, target.timeout);
  if (!ws) co_return std::unexpected(HandshakeError{std::move(ws.error()), {}});
  co_return ConnectedNode(std::move(*ws));
}

asio::awaitable<Result<std::unique_ptr<net::WebSocket>>> connect_node_plain(std::string host, std::uint16_t port,
                                                                           std::chrono::milliseconds timeout) {
  std::string address = node_address(host, port, false);
  auto dial_name_arg = dial_name(host);
  auto [ec, ws] = co_await dial(std::move(dial_name_arg), port, timeout, nullptr);
  if (ec == beast::error::timeout) co_return fail("timed out connecting to " + address);
  // bad_version only supplies Beast's HTTP category: any error in it, such as bad_method, takes
  // this branch, since an answer that is not HTTP can fail to parse in several ways.
  if (ec && ec.category() == beast::http::make_error_code(beast::http::error::bad_version).category())
    co_return failf(
        "failed to connect to {}: the daemon did not answer plain HTTP. A daemon older than 1.15 with a TLS "
        "certificate configured serves only TLS here; update that node (`wendro doctor --fix` from an elevated "
        "shell on it)",
        address);
  if (ec) co_return std::unexpected(Error(ec.message()).context("failed to connect to " + address));
  co_return std::move(ws);
}

}  // namespace wendro::client_auth
