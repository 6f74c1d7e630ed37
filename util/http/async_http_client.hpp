#pragma once
// The HTTP client of the event loop: the blocking client's requests (the same set-up, TLS
// settings, redirect rule, sinks and error texts), performed through libcurl's multi interface
// on an executor instead of a thread of their own. libcurl's sockets are watched by the loop
// and its timer is a Timer of util/clock, so any number of transfers share the loop's threads.
//
// A client and its streams are used from their executor only (a strand when the loop has
// several threads): the sinks are called there, from inside the loop's handlers. A sink must
// not cancel or destroy its own request.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/http/http_client.hpp"

namespace wendro::http {

namespace detail {
class AsyncTransfer;
class MultiDriver;
}  // namespace detail

// The final response's status line and headers.
struct ResponseHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;
  std::vector<Header> headers;
};

// One request whose body a coroutine reads piece by piece, as it arrives. While the reader
// holds back, at most about 64 KiB wait here: past that the transfer is held and the server
// waits. Destroying the stream ends its transfer at once.
class HttpStream {
 public:
  explicit HttpStream(std::unique_ptr<detail::AsyncTransfer> transfer);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // The final response's head, once it came; the request's failure when it ended before.
  boost::asio::awaitable<std::expected<ResponseHead, HttpFailure>> head();
  // The next piece of the body; none at its end. A failure after the head has `during_body`.
  boost::asio::awaitable<std::expected<std::optional<std::string>, HttpFailure>> next();

 private:
  std::unique_ptr<detail::AsyncTransfer> transfer_;
};

class AsyncHttpClient {
 public:
  AsyncHttpClient(boost::asio::any_io_executor executor, HttpClientConfig config);
  ~AsyncHttpClient();
  AsyncHttpClient(const AsyncHttpClient&) = delete;
  AsyncHttpClient& operator=(const AsyncHttpClient&) = delete;

  // HttpClient::send on the loop: the same redirects, sink calls and failures.
  boost::asio::awaitable<std::expected<void, HttpFailure>> send(Request request, ResponseSink& sink);
  // send() of `request` as a GET.
  boost::asio::awaitable<std::expected<void, HttpFailure>> get(Request request, ResponseSink& sink);
  // Starts `request`; its response is read from the stream.
  std::unique_ptr<HttpStream> open(Request request);

  // Ends every transfer now and every later one at its start, each failing with "the request
  // was cancelled". On the client's executor (post it there from another thread).
  void cancel();
  // Transfers in flight.
  std::size_t active() const;
  const HttpClientConfig& config() const;
  const boost::asio::any_io_executor& executor() const;

 private:
  std::shared_ptr<detail::MultiDriver> driver_;
};

}  // namespace wendro::http
