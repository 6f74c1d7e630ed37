#include "daemon/server/http/wire.hpp"

#include <algorithm>

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "daemon/server/http/conformance.hpp"
#include "daemon/server/http/wire_impl.hpp"
#include "util/net/transports.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::error_code;
constexpr auto kTuple = kWireTuple;

namespace {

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


}  // namespace



namespace {

using Parser = http::request_parser<http::string_body>;

// Feeds the parser from the buffer, reading more while it needs more, until `done`; `seen` is
// shown the bytes the parser took. The parser is fed here rather than by Beast's read
// operation, which completes through a post even when the buffer already holds the whole
// request.
template <class Done, class Seen>
asio::awaitable<error_code> feed(net::ByteStream& stream, beast::flat_buffer& buffer, Parser& parser, Done done,
                                 Seen seen) {
  while (!done()) {
    if (buffer.size() > 0) {
      error_code ec;
      auto used = parser.put(buffer.data(), ec);
      seen(std::string_view(static_cast<const char*>(buffer.data().data()), used));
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

std::size_t HttpWire::unread_bytes() const { return impl_->buffer.size(); }

void HttpWire::close() {
  if (impl_->stream) impl_->stream->close();
}

asio::awaitable<bool> HttpWire::close_tls_after_answer(std::chrono::milliseconds linger, std::size_t most) {
  if (!impl_->stream) co_return false;
  co_return co_await net::close_tls_after_answer(*impl_->stream, linger, most);
}

std::unique_ptr<net::ByteStream> HttpWire::release() {
  if (!impl_->stream) return nullptr;
  if (impl_->buffer.size() > 0) {
    impl_->stream->close();
    return nullptr;
  }
  impl_->stream->expires_at(std::nullopt);
  return std::move(impl_->stream);
}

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
  // The route's own limit is set once the head is read (below), where a declared length past it
  // is answered with the head at hand; the parser's default must not refuse it first.
  parser.body_limit(boost::none);
  // The parser takes the header section whole once it is all there, so one look at what it took
  // sees every line break of it.
  bool folded = false;
  auto header_seen = [&](std::string_view bytes) { folded = folded || has_obs_fold(bytes); };
  if (auto hec = co_await feed(stream, buffer, parser, [&] { return parser.is_header_done(); }, header_seen)) {
    co_return read_failed(hec, true);
  }

  ReadResult out;
  auto& head = parser.get();
  if (head.version() != 10 && head.version() != 11) co_return refused(status::bad_request, "not HTTP/1.0 or HTTP/1.1");
  out.version = head.version();
  if (folded) co_return refused(status::bad_request, "a folded header line");
  Request& req = out.request;
  req.method = method_of(head.method());
  req.target = std::string(head.target());
  req.version = head.version();
  for (const auto& field : head) req.fields.add(std::string(field.name_string()), std::string(field.value()));
  if (auto fault = header_fault(req.fields, out.version)) co_return refused(fault->status, std::move(fault->reason));

  if (!parser.is_done()) {
    const std::size_t limit = body_limit(req);
    if (limit == 0 || (parser.content_length() && *parser.content_length() > limit)) {
      ReadResult too_large =
          refused(status::payload_too_large, limit == 0 ? "this route takes no body" : "the body is larger than the route allows");
      too_large.request = std::move(req);  // the head, so the answer can suit the route
      too_large.version = out.version;
      co_return too_large;
    }
    parser.body_limit(limit);
    impl_->expire_after(limits.body_time(limit));
    if (auto bec = co_await feed(stream, buffer, parser, [&] { return parser.is_done(); }, [](std::string_view) {})) {
      ReadResult failed = read_failed(bec, false);
      failed.request = std::move(req);  // the head, so the answer can suit the route
      failed.version = out.version;
      co_return failed;
    }
  }
  stream.expires_at(std::nullopt);
  req.keep_alive = head.keep_alive();
  req.body = std::move(head.body());
  out.kind = ReadResult::Kind::request;
  co_return out;
}

}  // namespace wendro::daemon::server
