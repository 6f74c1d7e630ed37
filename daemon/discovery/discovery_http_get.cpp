// A plain HTTP GET of a discovery probe (plain_http_get): Beast's HTTP client, kept apart from
// the other probes (discovery_probes.cpp).
#include "daemon/discovery/discovery_probes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "util/within.hpp"

namespace wendro::daemon::discovery {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace {

asio::awaitable<std::optional<PlainAnswer>> fetch(HostPort target, std::string path, std::size_t body_limit) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(target.host, target.port, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return std::nullopt;
  beast::tcp_stream stream(ex);
  auto [cec, endpoint] = co_await stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)endpoint;
  if (cec) co_return std::nullopt;
  http::request<http::empty_body> request{http::verb::get, path, 11};
  const std::string host_header = target.host.find(':') == std::string::npos ? target.host + ":" + target.port
                                                                             : "[" + target.host + "]:" + target.port;
  request.set(http::field::host, host_header);
  request.set(http::field::connection, "close");
  auto [wec, written] = co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (wec) co_return std::nullopt;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(body_limit);
  auto [rdec, read] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)read;
  if (rdec) co_return std::nullopt;
  PlainAnswer answer{.status = parser.get().result_int(), .body = std::move(parser.get().body())};
  co_return answer;
}

}  // namespace

asio::awaitable<std::optional<PlainAnswer>> plain_http_get(std::string address, std::string path,
                                                          std::chrono::milliseconds limit, std::size_t body_limit) {
  auto target = split_address(address);
  if (!target) co_return std::nullopt;
  std::optional<std::optional<PlainAnswer>> answer;
  try {
    answer = co_await within(limit, fetch(std::move(*target), std::move(path), body_limit));
  } catch (...) {
    co_return std::nullopt;
  }
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

}  // namespace wendro::daemon::discovery
