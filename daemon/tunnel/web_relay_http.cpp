/*
 * Serves one HTTP exchange over a tunnel stream. The exchange server pulls the head, and the body
 * if it wants one, through a callback onto next_frame, and write_reply sends its answer back. An
 * ExchangeReading local to the exchange links those pulls, so that the first is judged as a head
 * and later ones as a body. relay_web_http_exchange puts the time limit around it all, and
 * ExchangeSlot caps how many exchanges run at once through a counter they share.
 */
#include "daemon/tunnel/web_relay_http.hpp"

#include <algorithm>

#include "tunnel/frame.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/within.hpp"

namespace wendro::daemon::tunnel {
namespace asio = boost::asio;
using log::kv;
using server::RelayFrameError;
using wendro::tunnel::StreamError;
using wendro::tunnel::TunnelFrame;
using wendro::tunnel::TunnelFrameKind;

namespace {

const log::Log& logger() {
  static const log::Log log("wendro_daemon::tunnel");
  return log;
}

// The reading side of one exchange: the head comes first, then at most the body.
struct ExchangeReading {
  wendro::tunnel::TunnelFrameReader frames;
  // Set by the first read even if that fails, so a later read is never taken for the head.
  bool head_taken = false;
  std::optional<StreamError> head_failure;  // why the head could not be had
};

// The too_large flag lets the exchange server tell a body refused for its size or form from one
// that is absent or of the wrong kind.
std::expected<std::string, RelayFrameError> refused_frame(bool too_large, std::string message) {
  return std::unexpected(RelayFrameError{.too_large = too_large, .message = std::move(message)});
}

asio::awaitable<std::expected<std::string, RelayFrameError>> next_frame(ExchangeReading& reading, std::size_t max) {
  // The limit is set for each frame, so head and body can have different ones. It is clamped
  // before the narrowing to 32 bits: a max of 2^32 + 10 would otherwise become 10.
  reading.frames.max_frame_len =
      static_cast<std::uint32_t>(std::min<std::size_t>(max, wendro::tunnel::kMaxTunnelFrameWrite));
  auto frame = co_await wendro::tunnel::read_tunnel_frame(reading.frames);
  if (!reading.head_taken) {
    reading.head_taken = true;
    // A head that cannot be read is reported with too_large false whatever the cause, and the
    // cause is kept for serve_web_relay_http to return.
    if (!frame) {
      reading.head_failure = frame.error();
      co_return refused_frame(false, frame.error().message);
    }
    // An empty optional means the stream ended before a frame came.
    if (!*frame || (*frame)->kind != TunnelFrameKind::text) {
      reading.head_failure = StreamError{StreamError::Kind::invalid_data, "expected a request head"};
      co_return refused_frame(false, "expected a request head");
    }
    co_return std::move((*frame)->payload);
  }
  // The body: a frame over the limit or of broken form is too large; an end, a frame of another
  // kind or any other failure leaves it unreadable.
  if (!frame) co_return refused_frame(frame.error().kind == StreamError::Kind::invalid_data, frame.error().message);
  if (!*frame) co_return refused_frame(false, "the stream ended before the body");
  if ((*frame)->kind != TunnelFrameKind::binary) co_return refused_frame(false, "the body is not a binary frame");
  co_return std::move((*frame)->payload);
}

Error stream_failure(const StreamError& error) { return Error(error.message); }

// Stops at the first failed step, so the body never follows a failed head and the sending half is
// finished only after both frames were written.
asio::awaitable<Result<void>> write_reply(wendro::tunnel::SendStream& send, const server::RelayedReply& reply) {
  const auto head_frame = TunnelFrame::text(web_relay_response_head(reply));
  auto head = co_await wendro::tunnel::write_tunnel_frame(send, head_frame);
  if (!head) co_return std::unexpected(stream_failure(head.error()));
  const auto body_frame = TunnelFrame::binary(reply.body);
  auto body = co_await wendro::tunnel::write_tunnel_frame(send, body_frame);
  if (!body) co_return std::unexpected(stream_failure(body.error()));
  auto finished = co_await wendro::tunnel::finish_tunnel_stream(send);
  if (!finished) co_return std::unexpected(stream_failure(finished.error()));
  co_return Result<void>{};
}

// Owns the stream for the exchange, so a time-out that abandons it releases both halves.
asio::awaitable<Result<void>> run_exchange(wendro::tunnel::StreamPair stream, server::RelayedExchangeServer serve,
                                           net::TcpEndpoint client) {
  // Awaited here instead of handing the inner awaitable on: serve_web_relay_http takes references,
  // and this frame keeps what they refer to alive until it is done.
  co_return co_await serve_web_relay_http(stream, serve, client);
}

}  // namespace

// A failed exchange reloads the count, so the limit is checked again before each new try. With a
// limit of 4 and 3 taken, two callers may race for the last slot: one raises the count to 4, the
// other then reads 4 and gets none.
std::optional<ExchangeSlot> ExchangeSlot::try_take(const std::shared_ptr<std::atomic<unsigned>>& in_use,
                                                   unsigned limit) {
  unsigned taken = in_use->load();
  do {
    if (taken >= limit) return std::nullopt;
  } while (!in_use->compare_exchange_weak(taken, taken + 1));
  return ExchangeSlot(in_use);
}

ExchangeSlot::~ExchangeSlot() {
  // A moved-from slot holds a null pointer and gives nothing back, so each slot taken is returned
  // once.
  if (in_use_) in_use_->fetch_sub(1);
}

std::string web_relay_response_head(const server::RelayedReply& reply) {
  json::Writer out;
  out.begin_object();
  out.key("status");
  out.unsigned_int(reply.status);
  out.key("content_type");
  out.plain_string("application/json");
  if (reply.signature) {
    out.key("resp_sig");
    out.string(*reply.signature);
  }
  if (reply.retry_after) {
    out.key("retry_after");
    out.unsigned_int(*reply.retry_after);
  }
  out.end_object();
  return out.take();
}

asio::awaitable<Result<void>> serve_web_relay_http(wendro::tunnel::StreamPair& stream,
                                                   const server::RelayedExchangeServer& serve,
                                                   const net::TcpEndpoint& client) {
  ExchangeReading reading{.frames = {*stream.recv, kMaxWebRelayRequestHead}};
  // The callback refers to the local reading state, so serve must not keep it beyond its own
  // completion.
  server::RelayFrameReader frames = [&reading](std::size_t max) { return next_frame(reading, max); };
  const auto address = client.address();
  auto reply = co_await serve(frames, address);
  // serve can also end without a reply when no head failure was recorded; the fallback error
  // covers that case.
  if (!reply) {
    // Nothing is written: the relay sees the stream released.
    auto why = reading.head_failure.value_or(StreamError{StreamError::Kind::invalid_data, "expected a request head"});
    co_return std::unexpected(stream_failure(why));
  }
  co_return co_await write_reply(*stream.send, *reply);
}

asio::awaitable<void> relay_web_http_exchange(wendro::tunnel::StreamPair stream, net::TcpEndpoint client,
                                              server::RelayedExchangeServer serve, ExchangeSlot slot,
                                              PreAuthPermit permit, std::chrono::milliseconds limit) {
  auto exchange = run_exchange(std::move(stream), std::move(serve), client);
  auto ended = co_await within(limit, std::move(exchange));
  // Two layers of result: the outer one is missing on a time-out, the inner one is the exchange's
  // own success or error.
  if (!ended) {
    logger().debug("web relay http exchange timed out");
  } else if (!*ended) {
    logger().debug("web relay http exchange failed", {kv("error", ended->error().to_string())});
  }
  // The slot and the permit are given back here, once the exchange is over.
  (void)slot;
  (void)permit;
}

}  // namespace wendro::daemon::tunnel
