#pragma once
// One HTTP exchange of the S3 client over libcurl: method, address, headers and body out; the
// final status, headers and body back. Redirects are not followed and the headers given are
// sent as they are (Host included), so what was signed is what goes out.

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/http/http_client.hpp"

namespace wendro::object_store {

struct HttpExchange {
  std::string method;  // GET, HEAD, PUT, DELETE
  std::string url;
  std::vector<http::Header> headers;
  std::string_view body;  // sent with PUT
  bool allow_http = false;
};

struct HttpAnswer {
  int status = 0;
  std::vector<http::Header> headers;
  std::string body;

  // The first header of that name (ASCII case ignored); none when absent.
  const std::string* header(std::string_view name) const;
};

// A transport failure (no connection, TLS, time-out) is an error; any status is an answer.
Result<HttpAnswer> perform(const HttpExchange& exchange);

}  // namespace wendro::object_store
