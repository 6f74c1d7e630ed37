#include "daemon/server/http/wire_impl.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "util/clock.hpp"
#include "util/net/drain_bounds.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::error_code;
constexpr auto kTuple = kWireTuple;

namespace {

const Log& wire_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

using Pieces = std::vector<asio::const_buffer>;

constexpr std::string_view kCrlf = "\r\n";
// The last chunk of a chunked body, with no trailer.
constexpr std::string_view kLastChunk = "0\r\n\r\n";

// Writes every byte of `pieces`, in order. Every write of the file goes through this one
// operation: Beast's message writes and Asio's composed write over each kind of buffer sequence
// were each compiled here, at seconds apiece. The bytes are the same; the header comes from
// the writer Beast's serializer uses.
asio::awaitable<std::pair<error_code, std::size_t>> write_all(net::ByteStream& stream, const Pieces& pieces) {
  auto [ec, n] = co_await asio::async_write(stream, pieces, kTuple);
  co_return std::pair{ec, n};
}

// The header's buffers (status line, fields, blank line) after `out`; they point into `header`
// and the message it was made from.
void add_header(const http::fields::writer& header, Pieces& out) {
  const auto bytes = header.get();
  for (auto it = asio::buffer_sequence_begin(bytes); it != asio::buffer_sequence_end(bytes); ++it) out.push_back(*it);
}

template <class Body>
void put_header(http::response<Body>& out, const Response& res) {
  for (const auto& f : res.fields.list()) out.insert(f.name, f.value);
  out.keep_alive(res.keep_alive);
}

// The pieces of a streamed body, each one chunk, each within the write time.
class ChunkWriter final : public BodyWriter {
 public:
  ChunkWriter(net::ByteStream& stream, std::chrono::milliseconds time) : stream_(stream), time_(time) {}
  asio::awaitable<Result<void>> write(std::string_view piece) override {
    if (piece.empty()) co_return Result<void>{};  // an empty chunk would end the body
    const std::string size_line = fmt::format("{:x}\r\n", piece.size());
    const Pieces chunk{asio::buffer(size_line), asio::buffer(piece.data(), piece.size()),
                       asio::buffer(kCrlf.data(), kCrlf.size())};
    stream_.expires_at(wendro::Clock::real().now_steady() + time_);
    auto [ec, n] = co_await write_all(stream_, chunk);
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
    const Pieces bytes{asio::buffer(piece.data(), piece.size())};
    stream_.expires_at(wendro::Clock::real().now_steady() + time_);
    auto [ec, n] = co_await write_all(stream_, bytes);
    stream_.expires_at(std::nullopt);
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
    out.body() = std::move(res.body);
    if (res.head_length) out.content_length(*res.head_length);
    else out.prepare_payload();
    const http::fields::writer header(out, out.version(), out.result_int());
    Pieces message;
    add_header(header, message);
    message.push_back(asio::buffer(out.body()));
    impl_->expire_after(limits.write);
    auto [ec, n] = co_await write_all(stream, message);
    (void)n;
    stream.expires_at(std::nullopt);
    co_return ec;
  }
  http::response<http::empty_body> out{static_cast<http::status>(res.status), version};
  put_header(out, res);
  if (res.stream_length) out.content_length(*res.stream_length);
  else out.chunked(true);
  const http::fields::writer header(out, out.version(), out.result_int());
  Pieces header_bytes;
  add_header(header, header_bytes);
  impl_->expire_after(limits.write);
  auto [hec, hn] = co_await write_all(stream, header_bytes);
  (void)hn;
  stream.expires_at(std::nullopt);
  if (hec || head) co_return hec;
  if (res.stream_length) {
    // A body of known length goes as it is; one that ends early or runs over aborts the
    // connection, so the client never takes a short body for the whole.
    RawWriter raw(stream, limits.write);
    auto streamed = co_await res.stream(raw);
    if (!streamed) wire_log().debug("a streamed response ended early", {kv("error", streamed.error().to_string())});
    if (!streamed || raw.written() != *res.stream_length) co_return asio::error::connection_aborted;
    co_return error_code{};
  }
  ChunkWriter writer(stream, limits.write);
  if (auto streamed = co_await res.stream(writer); !streamed) {
    wire_log().debug("a streamed response ended early", {kv("error", streamed.error().to_string())});
    co_return asio::error::connection_aborted;
  }
  const Pieces last{asio::buffer(kLastChunk.data(), kLastChunk.size())};
  impl_->expire_after(limits.write);
  auto [lec, ln] = co_await write_all(stream, last);
  (void)ln;
  stream.expires_at(std::nullopt);
  co_return lec;
}

asio::awaitable<void> HttpWire::refuse(unsigned status, unsigned version, bool linger) {
  Response res;
  res.status = status;
  co_await refuse(std::move(res), version, linger);
}

asio::awaitable<void> HttpWire::refuse(Response res, unsigned version, bool linger) {
  res.keep_alive = false;
  if (auto ec = co_await write(res, version, false); !ec && linger) {
    // Over TLS the stream's end goes first (close_notify), then the same drain, so that a
    // client reading to the end sees the end rather than a truncated stream.
    if (co_await close_tls_after_answer(impl_->limits.linger, net::kDrainBytes)) co_return;
    // Until the client has read the answer and closed, or the linger time is up.
    impl_->expire_after(impl_->limits.linger);
    auto& buffer = impl_->buffer;
    while (true) {
      buffer.clear();
      auto [rec, n] = co_await impl_->stream->async_read_some(buffer.prepare(kReadChunk), kTuple);
      (void)n;
      if (rec) break;
    }
  }
  close();
}

}  // namespace wendro::daemon::server
