#include "daemon/server/http_wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "daemon/core/logging.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::error_code;
using Clock = net::ByteStream::Clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

// What one read from the transport asks for.
constexpr std::size_t kReadChunk = 16 * 1024;

const Log& wire_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

Method method_of(http::verb verb) {
  switch (verb) {
    case http::verb::get: return Method::get;
    case http::verb::head: return Method::head;
    case http::verb::post: return Method::post;
    case http::verb::put: return Method::put;
    case http::verb::patch: return Method::patch;
    case http::verb::delete_: return Method::delete_;
    case http::verb::options: return Method::options;
    default: return Method::other;
  }
}

ReadResult refused(unsigned status, std::string reason) {
  ReadResult out;
  out.kind = ReadResult::Kind::refused;
  out.status = status;
  out.reason = std::move(reason);
  return out;
}

ReadResult closed(const error_code& ec) {
  ReadResult out;
  out.reason = ec.message();
  return out;
}

// A parse error is the client's fault and gets an answer; a transport error or an end of
// input ends the connection without one.
ReadResult read_failed(const error_code& ec, bool in_header) {
  if (ec == http::error::header_limit || (in_header && ec == http::error::buffer_overflow))
    return refused(status::header_fields_too_large, ec.message());
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow)
    return refused(status::payload_too_large, ec.message());
  static const auto& parse_errors = http::make_error_code(http::error::bad_method).category();
  if (ec.category() == parse_errors && ec != http::error::end_of_stream && ec != http::error::partial_message)
    return refused(status::bad_request, ec.message());
  return closed(ec);
}

template <class Body>
void put_header(http::response<Body>& out, const Response& res) {
  for (const auto& f : res.fields.list()) out.insert(f.name, f.value);
  out.keep_alive(res.keep_alive);
}

}  // namespace

struct HttpWire::Impl {
  Impl(std::unique_ptr<net::ByteStream> s, const HttpLimits& l)
      : stream(std::move(s)), limits(l), buffer(l.header_bytes + kReadChunk) {}
  std::unique_ptr<net::ByteStream> stream;
  HttpLimits limits;
  beast::flat_buffer buffer;
  bool idle = false;

  void expire_after(std::chrono::milliseconds time) { stream->expires_at(Clock::now() + time); }
};

namespace {

// The pieces of a streamed body, each one chunk, each within the write time.
class ChunkWriter final : public BodyWriter {
 public:
  ChunkWriter(net::ByteStream& stream, std::chrono::milliseconds time) : stream_(stream), time_(time) {}
  asio::awaitable<Result<void>> write(std::string_view piece) override {
    if (piece.empty()) co_return Result<void>{};  // an empty chunk would end the body
    auto chunk = http::make_chunk(asio::buffer(piece.data(), piece.size()));
    stream_.expires_at(Clock::now() + time_);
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

}  // namespace

namespace {

using Parser = http::request_parser<http::string_body>;

// Feeds the parser from the buffer, reading more while it needs more, until `done`. The
// parser is fed here rather than by Beast's read operation, which completes through a post
// even when the buffer already holds the whole request.
template <class Done>
asio::awaitable<error_code> feed(net::ByteStream& stream, beast::flat_buffer& buffer, Parser& parser, Done done) {
  while (!done()) {
    if (buffer.size() > 0) {
      error_code ec;
      auto used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec && ec != http::error::need_more) co_return ec;
      if (!ec) continue;
    }
    if (buffer.size() >= buffer.max_size()) co_return http::error::buffer_overflow;
    auto room = std::min(kReadChunk, buffer.max_size() - buffer.size());
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(room), kTuple);
    if (ec == asio::error::eof) co_return parser.got_some() ? http::error::partial_message : http::error::end_of_stream;
    if (ec) co_return ec;
    buffer.commit(n);
  }
  co_return error_code{};
}

}  // namespace

HttpWire::HttpWire(std::unique_ptr<net::ByteStream> stream, const HttpLimits& limits)
    : impl_(std::make_unique<Impl>(std::move(stream), limits)) {}
HttpWire::~HttpWire() = default;

bool HttpWire::idle() const { return impl_->idle; }

void HttpWire::close() { impl_->stream->close(); }

asio::awaitable<ReadResult> HttpWire::read(const BodyLimit& body_limit) {
  auto& stream = *impl_->stream;
  auto& buffer = impl_->buffer;
  const HttpLimits& limits = impl_->limits;
  if (buffer.size() == 0) {
    impl_->idle = true;
    impl_->expire_after(limits.idle);
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kReadChunk), kTuple);
    impl_->idle = false;
    if (ec) co_return closed(ec);
    buffer.commit(n);
  }

  impl_->expire_after(limits.header);
  Parser parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
  if (auto hec = co_await feed(stream, buffer, parser, [&] { return parser.is_header_done(); })) co_return read_failed(hec, true);

  ReadResult out;
  auto& head = parser.get();
  if (head.version() != 10 && head.version() != 11) co_return refused(status::bad_request, "not HTTP/1.0 or HTTP/1.1");
  out.version = head.version();
  Request& req = out.request;
  req.method = method_of(head.method());
  req.target = std::string(head.target());
  for (const auto& field : head) req.fields.add(std::string(field.name_string()), std::string(field.value()));

  if (!parser.is_done()) {
    const std::size_t limit = body_limit(req);
    if (limit == 0) co_return refused(status::payload_too_large, "this route takes no body");
    if (auto length = parser.content_length(); length && *length > limit)
      co_return refused(status::payload_too_large, "the body is larger than the route allows");
    parser.body_limit(limit);
    impl_->expire_after(limits.body_time(limit));
    if (auto bec = co_await feed(stream, buffer, parser, [&] { return parser.is_done(); })) co_return read_failed(bec, false);
  }
  stream.expires_at(std::nullopt);
  req.keep_alive = head.keep_alive();
  req.body = std::move(head.body());
  out.kind = ReadResult::Kind::request;
  co_return out;
}

asio::awaitable<error_code> HttpWire::write(Response& res, unsigned version, bool head) {
  auto& stream = *impl_->stream;
  const HttpLimits& limits = impl_->limits;
  if (!res.stream) {
    http::response<http::string_body> out{static_cast<http::status>(res.status), version};
    put_header(out, res);
    out.body() = std::move(res.body);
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
  out.chunked(true);
  http::response_serializer<http::empty_body> header{out};
  impl_->expire_after(limits.write);
  auto [hec, hn] = co_await http::async_write_header(stream, header, kTuple);
  (void)hn;
  stream.expires_at(std::nullopt);
  if (hec || head) co_return hec;
  ChunkWriter writer(stream, limits.write);
  if (auto streamed = co_await res.stream(writer); !streamed) {
    wire_log().debug("a streamed response ended early", {kv("error", streamed.error().to_string())});
    co_return asio::error::connection_aborted;
  }
  impl_->expire_after(limits.write);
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
      buffer.clear();
      auto [rec, n] = co_await impl_->stream->async_read_some(buffer.prepare(kReadChunk), kTuple);
      (void)n;
      if (rec) break;
    }
  }
  close();
}

}  // namespace wendro::daemon::server
