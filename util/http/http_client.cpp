/*
 * Performs requests on the calling thread and blocks until the outcome is known. send loads
 * libcurl, then drives a RequestChain through one transfer per address, while the response reaches
 * the caller's sink from inside each transfer. The origin comparison here also decides which
 * headers the chain keeps after a redirect.
 */
#include "util/http/http_client.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "util/http/curl_library.hpp"
#include "util/http/curl_request.hpp"
#include "util/text/ascii.hpp"

namespace wendro::http {

HttpClientConfig build_http_client() { return HttpClientConfig{}; }

std::string status_text(int status) {
  static constexpr std::pair<int, std::string_view> kReasons[] = {
      {200, "OK"}, {201, "Created"}, {204, "No Content"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {408, "Request Timeout"}, {410, "Gone"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}};
  // A code outside the table yields the bare number, so 418 becomes "418".
  for (auto [code, reason] : kReasons)
    if (code == status) return fmt::format("{} {}", status, reason);
  return std::to_string(status);
}

bool same_origin(std::string_view a, std::string_view b) {
  auto ua = boost::urls::parse_absolute_uri(a);
  auto ub = boost::urls::parse_absolute_uri(b);
  if (!ua || !ub) return false;
  auto port_of = [](const boost::urls::url_view& u) -> std::string {
    if (u.has_port()) return std::string(u.port());
    if (u.scheme_id() == boost::urls::scheme::https) return "443";
    if (u.scheme_id() == boost::urls::scheme::http) return "80";
    return "";
  };
  return text::iequals_ascii(ua->scheme(), ub->scheme()) && text::iequals_ascii(ua->encoded_host(), ub->encoded_host()) &&
         port_of(*ua) == port_of(*ub);
}

// Copies the request only when its method or body has to change.
std::expected<void, HttpFailure> HttpClient::get(const Request& request, ResponseSink& sink) const {
  if (request.method == "GET" && !request.body) return send(request, sink);
  Request as_get = request;
  as_get.method = "GET";
  as_get.body.reset();
  return send(as_get, sink);
}

std::expected<void, HttpFailure> HttpClient::send(const Request& request, ResponseSink& sink) const {
  auto loaded = curl_library();
  if (!loaded) return std::unexpected(HttpFailure{loaded.error()});
  // The chain takes its own copy of the request but points to config_ and the sink, both of which
  // outlive this call.
  detail::RequestChain chain(**loaded, config_, request, sink);
  for (;;) {
    auto attempt = chain.next_attempt();
    if (!attempt) return std::unexpected(std::move(attempt.error()));
    CURLcode rc = (*loaded)->easy_perform((*attempt)->handle());
    // An empty result means a redirect was accepted and the loop requests the next address; the
    // redirect rule is what limits the number of rounds.
    if (auto done = chain.finish(rc)) return std::move(*done);
  }
}

}  // namespace wendro::http
