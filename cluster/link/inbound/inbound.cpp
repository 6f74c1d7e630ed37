#include "cluster/link/inbound/inbound.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "cluster/admission/preauth_reader.hpp"
#include "cluster/link/peer_transport.hpp"
#include "util/net/address_text.hpp"
#include "util/log/log.hpp"
#include "util/net/transports.hpp"
#include "util/tls/error.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_cluster::transport");
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Writes every byte of `text`, then shuts the sending side.
asio::awaitable<boost::system::error_code> write_reply_and_close(asio::ip::tcp::socket& socket, std::string_view text) {
  auto [ec, written] = co_await asio::async_write(socket, asio::buffer(text.data(), text.size()), kTuple);
  boost::system::error_code ignored;
  socket.shutdown(asio::socket_base::shutdown_send, ignored);
  co_return ec;
}

// Everything before the hello, under one deadline from the moment the connection was taken.
asio::awaitable<std::optional<Error>> accept_peer_websocket(Inbound& in, asio::ip::tcp::socket socket) {
  const auto deadline = wendro::Clock::real().now_steady() + kHandshakeDeadline;
  auto& transport = *in.transport;
  {
    const FirstByte peeked = co_await peek_first_byte(socket, deadline);
    if (peeked.timed_out) co_return in.counted("no peer hello in time");
    if (peeked.closed) co_return in.counted("peer closed before hello");
    if (peeked.byte == 'G') {
      auto error = in.counted("plaintext peer dial (older Wendro version)");
      const std::string reply = upgrade_required_reply();
      if (auto wec = co_await write_reply_and_close(socket, reply)) {
        kLog.debug("could not deliver the 426 reply", {log::kv("error", wec.message())});
      }
      co_return error;
    }
  }
  auto tcp = net::tcp_byte_stream(std::move(socket));
  tcp->expires_at(deadline);
  // Arguments of a co_await are named first: a temporary there may be destroyed twice by
  // the compiler this tree builds with.
  tls::ServerChoice choice{transport.tls().server, nullptr};
  auto tls = co_await net::start_tls_server(std::move(tcp), std::move(choice));
  if (tls.ec) {
    if (tls::is_no_application_protocol(tls.ec)) co_return in.counted(check_peer_alpn(transport.tls().alpn, "").error().message());
    if (tls::is_missing_peer_key(tls.ec)) co_return in.counted(fmt::format("peer {} presented no Ed25519 client key", in.label));
    // Garbage on the port fails here: counted like every other failure before an accepted hello.
    co_return in.counted(fmt::format("TLS handshake failed ({})", tls.ec.message()));
  }
  auto peer = tls.stream->tls_peer();
  if (auto alpn = check_peer_alpn(transport.tls().alpn, peer ? peer->alpn : ""); !alpn)
    co_return in.counted(alpn.error().message());
  if (!peer || !peer->key) co_return in.counted(fmt::format("peer {} presented no Ed25519 client key", in.label));
  const crypto::Key32 presented = *peer->key;

  auto socket_ws = std::make_shared<net::WebSocket>(std::make_unique<PreAuthReader>(std::move(tls.stream), in.flags));
  socket_ws->set_max_message(kPeerMaxMessage);
  if (auto ec = co_await socket_ws->accept_from_stream()) {
    if (handshake_violated(*in.flags)) co_return in.counted("oversized or malformed websocket upgrade");
    co_return in.counted(fmt::format("websocket upgrade failed ({})", ec.message()));
  }
  co_return co_await serve_peer_connection(in, std::move(socket_ws), presented);
}

}  // namespace

asio::awaitable<void> serve_inbound(Inbound in, asio::ip::tcp::socket socket) {
  auto failed = co_await accept_peer_websocket(in, std::move(socket));
  if (!failed) co_return;
  // One WARN a minute, with the count folded into DEBUG since the last: a flood of bad
  // connections costs the log a line, not a line each.
  const auto line = fmt::format("incoming peer connection failed: {}", *failed);
  if (auto folded = in.transport->admission()->failure_log_window(wendro::Clock::real().now_steady())) {
    kLog.warn(line, {log::kv("addr", in.label), log::kv("folded", *folded)});
  } else {
    kLog.debug(line, {log::kv("addr", in.label)});
  }
}

}  // namespace wendro::cluster
