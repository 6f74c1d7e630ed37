// A plain HTTP GET of a discovery probe (plain_http_get), kept apart from the other probes
// (daemon/discovery/probes.cpp). The request is one fixed text written as it stands, and the answer
// goes through Beast's response parser fed by hand: Beast's composed HTTP read and write
// operations, instantiated for a coroutine, were most of this file's compile time; the connection
// and the time limit come from the probes' own (daemon/discovery/probes.cpp).
#include "daemon/discovery/probes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace wendro::daemon::discovery {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace {

// How much one read asks for at most.
constexpr std::size_t kReadChunk = 64 * 1024;

// The request line and the two fields, the way an HTTP/1.1 client writes a bodiless GET.
std::string get_request(const HostPort& target, const std::string& path) {
  const std::string host_header = target.host.find(':') == std::string::npos ? target.host + ":" + target.port
                                                                             : "[" + target.host + "]:" + target.port;
  return "GET " + path + " HTTP/1.1\r\nHost: " + host_header + "\r\nConnection: close\r\n\r\n";
}

// Reads until the parser has the whole message: what is buffered is parsed first, more is read
// only when the parser needs it; the end of the stream completes a message whose body runs to
// it. False on any read or parse error, or a stream that ends before anything arrived.
asio::awaitable<bool> read_response(tcp::socket& socket, http::response_parser<http::string_body>& parser) {
  beast::flat_buffer buffer;
  for (;;) {
    if (buffer.size() != 0) {
      beast::error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec && ec != http::error::need_more) co_return false;
      if (parser.is_done()) co_return true;
      if (!ec && used != 0) continue;
    }
    auto [rec, read] = co_await socket.async_read_some(buffer.prepare(kReadChunk), asio::as_tuple(asio::use_awaitable));
    if (rec == asio::error::eof) {
      if (!parser.got_some()) co_return false;
      beast::error_code ec;
      parser.put_eof(ec);
      co_return !ec;
    }
    if (rec) co_return false;
    buffer.commit(read);
  }
}

// Writes all of `bytes`, a piece at a time.
asio::awaitable<bool> write_all(tcp::socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    auto [ec, written] = co_await socket.async_write_some(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    bytes.remove_prefix(written);
  }
  co_return true;
}

// The exchange; true with `answer` filled once a whole answer was read.
asio::awaitable<bool> fetch(HostPort target, std::string path, std::size_t body_limit, PlainAnswer& answer) {
  tcp::socket socket(co_await asio::this_coro::executor);
  if (!co_await connect_to(target, socket)) co_return false;
  const std::string request = get_request(target, path);
  if (!co_await write_all(socket, request)) co_return false;
  http::response_parser<http::string_body> parser;
  parser.body_limit(body_limit);
  if (!co_await read_response(socket, parser)) co_return false;
  answer = PlainAnswer{.status = parser.get().result_int(), .body = std::move(parser.get().body())};
  co_return true;
}

}  // namespace

asio::awaitable<std::optional<PlainAnswer>> plain_http_get(std::string address, std::string path,
                                                          std::chrono::milliseconds limit, std::size_t body_limit) {
  auto target = split_address(address);
  if (!target) co_return std::nullopt;
  PlainAnswer answer;
  std::optional<bool> fetched;
  try {
    auto fetch_arg = fetch(std::move(*target), std::move(path), body_limit, answer);
    fetched = co_await within_limit(limit, std::move(fetch_arg));
  } catch (...) {
    co_return std::nullopt;
  }
  if (!fetched || !*fetched) co_return std::nullopt;
  co_return std::move(answer);
}

}  // namespace wendro::daemon::discovery
