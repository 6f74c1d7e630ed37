#pragma once
// One client connection's HTTP/1.1 wire: reads requests into server::Request and writes
// server::Response over a ByteStream, under the connection's limits. The only files that compile
// Beast's HTTP parser (daemon/server/http/wire.cpp) and serializer (daemon/server/http/wire_write.cpp); the server loop
// includes no Beast header.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/http/limits.hpp"
#include "daemon/server/http/message.hpp"
#include "util/net/byte_stream.hpp"

namespace wendro::daemon::server {

// The largest body a request may carry, decided from its header (0: none).
using BodyLimit = std::function<std::size_t(const Request& head)>;

struct ReadResult {
  enum class Kind {
    request,  // `request` is complete
    closed,   // the client closed, went quiet past a time limit, or the transport failed
    refused,  // malformed or too large: answer `status`, then close
  };
  Kind kind = Kind::closed;
  Request request;
  unsigned version = 11;  // 10 or 11
  unsigned status = 0;    // for `refused`
  std::string reason;     // for `refused` and `closed`: what went wrong, for the log
};

class HttpWire {
 public:
  HttpWire(std::unique_ptr<net::ByteStream> stream, const HttpLimits& limits);
  ~HttpWire();
  HttpWire(const HttpWire&) = delete;
  HttpWire& operator=(const HttpWire&) = delete;

  // The next request: waits up to the idle time for its first byte, then the header time for
  // its header, then the body time for a body `body_limit` allows.
  boost::asio::awaitable<ReadResult> read(const BodyLimit& body_limit);
  // Set when the last read waits for the first byte of a request (nothing of it has arrived).
  bool idle() const;
  // Bytes read from the client and not yet taken by a request.
  std::size_t unread_bytes() const;

  // Writes `res` in HTTP `version`; a streamed body goes chunked (HEAD: the header alone). An
  // error ends the connection.
  boost::asio::awaitable<net::error_code> write(Response& res, unsigned version, bool head);

  // Answers a refused request with `status` and "Connection: close", then closes; with
  // `linger`, what the client still sends is read and dropped for the linger time first.
  boost::asio::awaitable<void> refuse(unsigned status, unsigned version, bool linger = true);
  // The same with a prepared answer (its status and body; it always closes).
  boost::asio::awaitable<void> refuse(Response res, unsigned version, bool linger = true);

  // Closes at once; operations in progress end with an error. Call on the connection's strand.
  void close();
  // Closes a TLS stream after an answer: close_notify goes out, so that a client reading to the
  // end of the stream sees its end rather than a truncation, then what the client still sends
  // is drained for `linger` or `most` bytes (net::close_tls_after_answer). False, and nothing
  // done, when the stream speaks no TLS.
  boost::asio::awaitable<bool> close_tls_after_answer(std::chrono::milliseconds linger, std::size_t most);

  // Hands the stream over (a WebSocket upgrade), with no deadline; none when the client sent
  // more than the request before its answer, which no upgrade allows. The wire closes nothing
  // afterwards.
  std::unique_ptr<net::ByteStream> release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendro::daemon::server
