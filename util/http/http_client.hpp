#pragma once
// The starting point of every outgoing HTTPS client: TLS 1.2 or 1.3 with the provider's
// defaults, servers verified against the system's web PKI roots by the usual rules (chain,
// validity, server name), no client certificate. Callers set their own time-outs, user agent
// and redirect rule, then perform requests on a blocking thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace wendro::http {

struct Header {
  std::string name, value;
};

// Requests to `host`:`port` go to `address` (an IP literal).
struct AddressPin {
  std::string host;
  std::uint16_t port = 0;
  std::string address;
};

// Decides whether a redirect is followed. `visited` counts the addresses requested so far.
using RedirectRule = std::function<Result<void>(std::string_view target, std::size_t visited)>;

struct HttpClientConfig {
  std::string user_agent;
  std::vector<Header> default_headers;
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's default
  std::chrono::milliseconds timeout{0};          // whole request; 0: none
  std::optional<RedirectRule> redirects;         // none: redirects are not followed
  // Trust anchors in PEM in place of the system roots (tests with a private root); empty: the
  // system roots.
  std::string ca_file;
  // Names that connect to a fixed address in place of a DNS look-up; the TLS handshake still
  // checks the certificate against the name in the URL.
  std::vector<AddressPin> pinned_addresses;
};

// A new configuration with the fixed TLS settings and everything else at its default.
HttpClientConfig build_http_client();

// What a request hands to its receiver, in order: the final response's status and declared
// length, then its body in pieces. An error from the receiver ends the request with it.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual Result<void> on_response(int status, std::optional<std::uint64_t> content_length) = 0;
  // The final response's headers, just before on_response; most receivers need none.
  virtual void on_headers(const std::vector<Header>& headers) { (void)headers; }
  virtual Result<void> on_body(std::string_view chunk) = 0;
};

struct Request {
  std::string url;
  std::vector<Header> headers;
  // Sent as it is; the caller names its type in `headers`. A POST, PUT or PATCH without one
  // sends an empty body.
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> timeout;  // overrides the client's
  // Headers dropped when a redirect leaves the origin of `url` (credentials).
  std::vector<std::string> origin_only_headers;
  std::string method = "GET";  // upper case
  // Asked while the request runs (at least once a second, also when nothing arrives): true
  // abandons it, a stalled server included.
  std::function<bool()> cancelled;
};

// Where a request failed: sending it (connection, TLS, redirects, time-out), or in the
// receiver (status checks, body limits).
struct HttpFailure {
  Error error;
  bool in_receiver = false;
  bool during_body = false;  // a transport failure after the final response's headers
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientConfig config) : config_(std::move(config)) {}
  // The request's method, following redirects as the configuration allows. A 303, and a 301 or
  // 302 of a POST, continues as a GET without the body; 307 and 308 keep method and body.
  std::expected<void, HttpFailure> send(const Request& request, ResponseSink& sink) const;
  // send() of `request` as a GET.
  std::expected<void, HttpFailure> get(const Request& request, ResponseSink& sink) const;
  const HttpClientConfig& config() const { return config_; }

 private:
  HttpClientConfig config_;
};

// "404 Not Found": the status and its canonical reason phrase.
std::string status_text(int status);
// Scheme, host and port (explicit or the scheme's default) of two addresses are equal.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace wendro::http
