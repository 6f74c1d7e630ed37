#pragma once
// The HTTP request and response that routes see: our own types, so that a route's file
// includes no HTTP library. The server (daemon/server/http/server.cpp) reads them from and writes them to
// the wire.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"

namespace wendro::net {
class ByteStream;
}

namespace wendro::daemon::server {

struct ConnTransport;

enum class Method { get, head, post, put, patch, delete_, options, other };

// Header fields in their order; names compare without ASCII letter case.
class Fields {
 public:
  struct Field {
    std::string name;
    std::string value;
  };
  // Another field, beside any of the same name.
  void add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }
  // Replaces every field of the name.
  void set(std::string name, std::string value);
  // The first field of the name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> all(std::string_view name) const;
  std::size_t count(std::string_view name) const { return all(name).size(); }
  const std::vector<Field>& list() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

struct Request {
  Method method = Method::get;
  std::string target = "/";  // as sent: the path and the query
  unsigned version = 11;     // HTTP/1.0: 10, HTTP/1.1: 11
  bool keep_alive = true;
  Fields fields;
  std::string body;
  // What the connection arrived over; none only for requests made up outside a server.
  std::shared_ptr<const ConnTransport> transport;
  // The target up to its query.
  std::string_view path() const { return std::string_view(target).substr(0, target.find('?')); }
};

// Where a streamed body goes, piece by piece, as the route produces it.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  virtual boost::asio::awaitable<Result<void>> write(std::string_view piece) = 0;
};
using BodyStream = std::function<boost::asio::awaitable<Result<void>>(BodyWriter&)>;

namespace status {
inline constexpr unsigned ok = 200;
inline constexpr unsigned bad_request = 400;
inline constexpr unsigned forbidden = 403;
inline constexpr unsigned internal_server_error = 500;
inline constexpr unsigned too_many_requests = 429;
inline constexpr unsigned upgrade_required = 426;
inline constexpr unsigned not_found = 404;
inline constexpr unsigned method_not_allowed = 405;
inline constexpr unsigned payload_too_large = 413;
inline constexpr unsigned header_fields_too_large = 431;
inline constexpr unsigned not_implemented = 501;
inline constexpr unsigned service_unavailable = 503;
}  // namespace status

struct Response {
  unsigned status = status::ok;
  Fields fields;
  std::string body;
  // Set: the body is this stream, sent chunked; `body` is not sent.
  BodyStream stream;
  // With `stream`: its exact length, sent as content-length instead of chunks (a download
  // whose size is known, so clients can show progress and resume).
  std::optional<std::uint64_t> stream_length;
  bool keep_alive = true;
  // An answer to HEAD: the length a GET's body would have, and no body.
  std::optional<std::size_t> head_length;
  // Set: instead of this response, the route takes the connection over (a WebSocket upgrade)
  // and writes its own answer; nothing more is read or written by the server on it.
  std::function<boost::asio::awaitable<void>(std::unique_ptr<net::ByteStream>)> takeover;

  // A response to `request` with no body.
  static Response empty(const Request& request, unsigned status);
  // A response to `request` with a whole body of the given type.
  static Response text(const Request& request, unsigned status, std::string_view type, std::string body);
};

}  // namespace wendro::daemon::server
