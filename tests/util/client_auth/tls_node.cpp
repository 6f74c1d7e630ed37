/*
 * Serves one loopback connection in a coroutine: accept, TLS, WebSocket upgrade, then a loop that
 * answers each message from the script. Finished stages are noted in log_ and a failed one ends
 * the coroutine without a report, so the log shows how far a client got. The node must outlive the
 * run of its io_context, because the coroutine uses its members.
 */
#include "tests/util/client_auth/tls_node.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/support/tls_byte_stream.hpp"
#include "util/json/parser.hpp"

namespace wendro::client_auth::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

TlsNode::TlsNode(asio::io_context& io, const identity::IdentityKeyPair& key, Script script)
    : acceptor_(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), script_(std::move(script)) {
  choice_.raw_key = *tls::server_tls_config(key, false, {});
  // The acceptor is already listening, so port() is valid now, though serving waits until io runs.
  asio::co_spawn(io, serve(), asio::detached);
}

asio::awaitable<void> TlsNode::serve() {
  constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
  auto [aec, socket] = co_await acceptor_.async_accept(kAsTuple);
  if (aec) co_return;
  test_support::TlsByteStream stream(std::move(socket), choice_);
  if (co_await stream.handshake()) co_return;
  log_.tls_done = true;
  NodeWebSocket ws(stream);
  if (co_await accept_websocket(ws)) co_return;
  log_.upgraded = true;
  for (;;) {
    beast::flat_buffer buffer;
    auto [rec, n] = co_await ws.async_read(buffer, kAsTuple);
    if (rec) co_return;
    log_.received.push_back(beast::buffers_to_string(buffer.data()));
    // The message is logged before it is parsed, and it must be valid JSON because the result is
    // dereferenced.
    for (const std::string& reply : script_(*json::parse(log_.received.back()))) {
      ws.text(true);
      auto [sec, m] = co_await ws.async_write(asio::buffer(reply), kAsTuple);
      if (sec) co_return;
    }
  }
}

}  // namespace wendro::client_auth::testing
