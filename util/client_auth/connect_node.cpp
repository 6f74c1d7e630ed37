#include "util/client_auth/connect_node.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include "util/client_auth/websocket_link.hpp"
#include "util/text/unicode.hpp"
#include "util/tls/config.hpp"

namespace wendro::client_auth {
namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// The name to resolve: trimmed, one pair of brackets removed.
std::string dial_name(std::string_view host) {
  std::string name(text::trim_unicode_space(host));
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  return name;
}

// Resolves the name before the deadline. The system resolver cannot be interrupted, so one
// that outlasts the deadline is left to finish on its own and its answer is dropped.
asio::awaitable<std::pair<error_code, asio::ip::tcp::resolver::results_type>> resolve_before(
    const std::string& name, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  struct State {
    State(const asio::any_io_executor& e, std::chrono::steady_clock::time_point at) : resolver(e), done(e, at) {}
    asio::ip::tcp::resolver resolver;
    asio::steady_timer done;  // expires at the deadline; cancelled when the answer is in
    std::optional<std::pair<error_code, asio::ip::tcp::resolver::results_type>> answer;
  };
  auto state = std::make_shared<State>(executor, deadline);
  state->resolver.async_resolve(name, std::to_string(port),
                                [state](error_code ec, asio::ip::tcp::resolver::results_type results) {
                                  state->answer.emplace(ec, std::move(results));
                                  state->done.cancel();
                                });
  co_await state->done.async_wait(kAsTuple);
  if (!state->answer) co_return std::pair{error_code(beast::error::timeout), asio::ip::tcp::resolver::results_type{}};
  co_return *state->answer;
}

// Resolves the name, connects the TCP layer, runs `secure` over it (nothing, or the TLS
// handshake), then the WebSocket upgrade, all under one deadline.
template <class WebSocket, class Secure>
asio::awaitable<error_code> dial(WebSocket& ws, const std::string& name, std::uint16_t port,
                                 std::chrono::milliseconds timeout, Secure secure) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto [rec, endpoints] = co_await resolve_before(name, port, deadline);
  if (rec) co_return rec;

  auto& tcp = beast::get_lowest_layer(ws);
  tcp.expires_at(deadline);
  auto [cec, endpoint] = co_await tcp.async_connect(endpoints, kAsTuple);
  (void)endpoint;
  if (cec) co_return cec;
  if (error_code sec = co_await secure(ws.next_layer())) co_return sec;

  std::string host_header = (name.find(':') != std::string::npos ? "[" + name + "]" : name) + ":" + std::to_string(port);
  auto [hec] = co_await ws.async_handshake(host_header, "/ws", kAsTuple);
  if (hec) co_return hec;
  // The stream's own time-outs take over for the exchange that follows.
  tcp.expires_never();
  co_return error_code{};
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

  auto executor = co_await asio::this_coro::executor;
  auto ws = std::make_unique<TlsWebSocket>(beast::tcp_stream(executor), settings->config);
  error_code ec = co_await dial(*ws, dial_name(target.host), target.port, target.timeout,
                                [](auto& tls_stream) -> asio::awaitable<error_code> {
                                  auto [hec] = co_await tls_stream.async_handshake(kAsTuple);
                                  co_return hec;
                                });
  auto presented = presented_identity(*settings->presented);
  if (ec == beast::error::timeout)
    co_return std::unexpected(HandshakeError{Error("timed out connecting to " + address), {}});
  if (ec) co_return std::unexpected(tls_dial_failure(target.pin, presented, address, Error(ec.message())));
  auto identity = tls_dial_identity(presented, address);
  if (!identity) co_return std::unexpected(std::move(identity.error()));
  co_return ConnectedNode(std::move(ws), *identity);
}

}  // namespace

ConnectedNode::ConnectedNode(std::unique_ptr<PlainWebSocket> ws)
    : plain_(std::move(ws)), link_(std::make_unique<WebSocketLink<beast::tcp_stream>>(*plain_)) {}

ConnectedNode::ConnectedNode(std::unique_ptr<TlsWebSocket> ws, identity::NodeIdentity presented)
    : tls_(std::move(ws)),
      link_(std::make_unique<WebSocketLink<tls::basic_stream<beast::tcp_stream>>>(*tls_)),
      presented_(presented) {}

asio::awaitable<HandshakeResult<ConnectedNode>> connect_node(ConnectTarget target) {
  if (uses_tls(target.host, target.force_tls)) co_return co_await connect_tls(target);
  auto node = co_await connect_node_plain(target.host, target.port, target.timeout);
  if (!node) co_return std::unexpected(HandshakeError{std::move(node.error()), {}});
  co_return ConnectedNode(std::make_unique<PlainWebSocket>(std::move(node->ws)));
}

asio::awaitable<Result<PlainNode>> connect_node_plain(std::string host, std::uint16_t port,
                                                      std::chrono::milliseconds timeout) {
  std::string address = node_address(host, port, false);
  auto executor = co_await asio::this_coro::executor;
  PlainNode node{PlainWebSocket(executor)};
  error_code ec = co_await dial(node.ws, dial_name(host), port, timeout,
                                [](auto&) -> asio::awaitable<error_code> { co_return error_code{}; });
  if (ec == beast::error::timeout) co_return fail("timed out connecting to " + address);
  if (ec && ec.category() == beast::http::make_error_code(beast::http::error::bad_version).category())
    co_return failf(
        "failed to connect to {}: the daemon did not answer plain HTTP. A daemon older than 1.15 with a TLS "
        "certificate configured serves only TLS here; update that node (`wendro doctor --fix` from an elevated "
        "shell on it)",
        address);
  if (ec) co_return std::unexpected(Error(ec.message()).context("failed to connect to " + address));
  co_return std::move(node);
}

}  // namespace wendro::client_auth
