/*
 * Sends one response over the connection's stream, either whole or piece by piece. A plain body is
 * serialized together with its header, while a streamed one has its header written first and then
 * hands the route a writer that frames each piece as a chunk or passes it through raw. Each write
 * runs under a deadline that is cleared afterwards, so the time a route spends producing data is
 * not counted against the client. The returned error code tells the caller whether the exchange
 * completed, and refusals are built on the same path before the connection is closed.
 */
#include "daemon/server/http/http_wire_impl.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "daemon/core/logging.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::error_code;
using Clock = net::ByteStream::Clock;
constexpr auto kTuple = kWireTuple;

namespace {

const Log& wire_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

template <class Body>
void put_header(http::response<Body>& out, const Response& res) {
  // insert appends where set would replace, so repeated fields such as two Set-Cookie lines all
  // reach the client.
  for (const auto& f : res.fields.list()) out.insert(f.name, f.value);
  // Comes after the copy because it adjusts the Connection field to suit the message's version,
  // which the caller has set by now.
  out.keep_alive(res.keep_alive);
}

// The pieces of a streamed body, each one chunk, each within the write time.
class ChunkWriter final : public BodyWriter {
 public:
  ChunkWriter(net::ByteStream& stream, std::chrono::milliseconds time) : stream_(stream), time_(time) {}
  asio::awaitable<Result<void>> write(std::string_view piece) override {
    if (piece.empty()) co_return Result<void>{};  // an empty chunk would end the body
    auto chunk = http::make_chunk(asio::buffer(piece.data(), piece.size()));
    // The deadline is renewed for each piece, so a long stream may take any total time as long as
    // no single piece stalls beyond time_.
    stream_.expires_at(wendro::Clock::real().now_steady() + time_);
    auto [ec, n] = co_await asio::async_write(stream_, chunk, kTuple);
    (void)n;
    stream_.expires_at(std::nullopt);
    if (ec) co_return fail(ec.message());
    co_return Result<void>{};
  }

 private:
  net::ByteStream& stream_;
  std::chrono::milliseconds time_;
};

// The pieces of a body of known length, written as they are, each within the write time.
class RawWriter final : public BodyWriter {
 public:
  RawWriter(net::ByteStream& stream, std::chrono::milliseconds time) : stream_(stream), time_(time) {}
  asio::awaitable<Result<void>> write(std::string_view piece) override {
    if (piece.empty()) co_return Result<void>{};
    stream_.expires_at(wendro::Clock::real().now_steady() + time_);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(piece.data(), piece.size()), kTuple);
    stream_.expires_at(std::nullopt);
    // Counted before the error check, so written() also includes the part of a piece that went out
    // before a failure.
    written_ += n;
    if (ec) co_return fail(ec.message());
    co_return Result<void>{};
  }
  std::uint64_t written() const { return written_; }

 private:
  net::ByteStream& stream_;
  std::chrono::milliseconds time_;
  std::uint64_t written_ = 0;
};

}  // namespace

asio::awaitable<error_code> HttpWire::write(Response& res, unsigned version, bool head) {
  auto& stream = *impl_->stream;
  const HttpLimits& limits = impl_->limits;
  if (!res.stream) {
    http::response<http::string_body> out{static_cast<http::status>(res.status), version};
    put_header(out, res);
    // Leaves res.body moved from, so the caller cannot send or log it afterwards.
    out.body() = std::move(res.body);
    // A HEAD answer states the length a GET would have, where prepare_payload would derive it from
    // the empty body. This branch does not look at `head`, so such a response must come with an
    // empty body.
    if (res.head_length) out.content_length(*res.head_length);
    else out.prepare_payload();
    impl_->expire_after(limits.write);
    auto [ec, n] = co_await http::async_write(stream, out, kTuple);
    (void)n;
    stream.expires_at(std::nullopt);
    co_return ec;
  }
  http::response<http::empty_body> out{static_cast<http::status>(res.status), version};
  put_header(out, res);
  if (res.stream_length) out.content_length(*res.stream_length);
  else out.chunked(true);
  // Only the header goes through the serializer; the body bytes are written to the stream directly
  // below.
  http::response_serializer<http::empty_body> header{out};
  impl_->expire_after(limits.write);
  auto [hec, hn] = co_await http::async_write_header(stream, header, kTuple);
  (void)hn;
  stream.expires_at(std::nullopt);
  // For HEAD the header already announces the length or the chunking, and the route's stream is
  // never started.
  if (hec || head) co_return hec;
  if (res.stream_length) {
    // A body of known length goes as it is; one that ends early or runs over aborts the
    // connection, so the client never takes a short body for the whole.
    RawWriter raw(stream, limits.write);
    auto streamed = co_await res.stream(raw);
    if (!streamed) wire_log().debug("a streamed response ended early", {kv("error", streamed.error().to_string())});
    // The count catches a route that reports success after the wrong amount, for example 900 bytes
    // where 1000 were promised.
    if (!streamed || raw.written() != *res.stream_length) co_return asio::error::connection_aborted;
    co_return error_code{};
  }
  ChunkWriter writer(stream, limits.write);
  if (auto streamed = co_await res.stream(writer); !streamed) {
    wire_log().debug("a streamed response ended early", {kv("error", streamed.error().to_string())});
    // Returning before the last chunk leaves the chunked body visibly unfinished, so the client
    // can tell it was cut off.
    co_return asio::error::connection_aborted;
  }
  impl_->expire_after(limits.write);
  // The zero-length chunk marks the body as complete, so it is sent only once the route's stream
  // has succeeded.
  auto [lec, ln] = co_await asio::async_write(stream, http::make_chunk_last(), kTuple);
  (void)ln;
  stream.expires_at(std::nullopt);
  co_return lec;
}

asio::awaitable<void> HttpWire::refuse(unsigned status, unsigned version, bool linger) {
  Response res;
  res.status = status;
  res.keep_alive = false;
  if (auto ec = co_await write(res, version, false); !ec && linger) {
    // Until the client has read the answer and closed, or the linger time is up.
    impl_->expire_after(impl_->limits.linger);
    auto& buffer = impl_->buffer;
    while (true) {
      // The bytes read are never committed to the buffer, so each round reuses the space and
      // memory stays bounded. The one deadline set before the loop covers all rounds, so a client
      // that keeps sending cannot extend it.
      buffer.clear();
      auto [rec, n] = co_await impl_->stream->async_read_some(buffer.prepare(kReadChunk), kTuple);
      (void)n;
      if (rec) break;
    }
  }
  close();
}

}  // namespace wendro::daemon::server
