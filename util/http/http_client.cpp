#include "util/http/http_client.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "util/http/curl_library.hpp"
#include "util/text/ascii.hpp"

namespace wendro::http {
namespace {

// State of one transfer (one address of a redirect chain).
struct Transfer {
  ResponseSink* sink = nullptr;
  int status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> location;
  std::vector<Header> headers;
  bool headers_done = false;
  bool redirect = false;
  bool delivered = false;  // on_response was called
  std::optional<Error> sink_error;

  bool is_redirect_status() const { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {  // a new response (1xx, redirect or final) starts
    auto sp = line.find(' ');
    t->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    t->content_length.reset();
    t->location.reset();
    t->headers.clear();
    t->headers_done = false;
    return size * n;
  }
  if (text::trim_space(line).empty()) {
    if (t->status >= 100 && t->status < 200) return size * n;
    t->headers_done = true;
    t->redirect = t->is_redirect_status() && t->location.has_value();
    if (!t->redirect) {
      t->delivered = true;
      t->sink->on_headers(t->headers);
      if (auto r = t->sink->on_response(t->status, t->content_length); !r) {
        t->sink_error = r.error();
        return 0;  // aborts the transfer
      }
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view name = text::trim_space(line.substr(0, colon)), value = text::trim_space(line.substr(colon + 1));
  t->headers.push_back({std::string(name), std::string(value)});
  if (text::iequals_ascii(name, "content-length")) {
    std::uint64_t v = 0;
    bool ok = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9' || v > UINT64_MAX / 10) {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (ok) t->content_length = v;
  } else if (text::iequals_ascii(name, "location")) {
    t->location = std::string(value);
  }
  return size * n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->redirect) return size * n;  // a redirect's body is not read
  if (auto r = t->sink->on_body(std::string_view(data, size * n)); !r) {
    t->sink_error = r.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& cancelled = *static_cast<const std::function<bool()>*>(user);
  return cancelled() ? 1 : 0;
}

}  // namespace

HttpClientConfig build_http_client() { return HttpClientConfig{}; }

std::string status_text(int status) {
  static constexpr std::pair<int, std::string_view> kReasons[] = {
      {200, "OK"}, {201, "Created"}, {204, "No Content"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {408, "Request Timeout"}, {410, "Gone"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}};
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
  const CurlLibrary& api = **loaded;
  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  if (!body && (method == "POST" || method == "PUT" || method == "PATCH")) body.emplace();
  std::size_t visited = 0;
  for (;;) {
    ++visited;
    std::unique_ptr<CURL, CurlEasyFree> curl(api.easy_init(), CurlEasyFree{&api});
    if (!curl) return std::unexpected(HttpFailure{Error("cannot start an HTTP request")});
    Transfer t;
    t.sink = &sink;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_slist* raw = nullptr;
    bool left_origin = !same_origin(url, request.url);
    auto add = [&](const Header& h) {
      if (left_origin && std::any_of(request.origin_only_headers.begin(), request.origin_only_headers.end(),
                                     [&](const std::string& n) { return text::iequals_ascii(n, h.name); }))
        return;
      // libcurl reads "name:" as "leave this header out"; "name;" sends it with an empty value.
      raw = api.slist_append(raw, (h.value.empty() ? h.name + ";" : h.name + ": " + h.value).c_str());
    };
    for (const Header& h : config_.default_headers) add(h);
    bool typed = false;
    for (const Header& h : request.headers) {
      if (text::iequals_ascii(h.name, "content-type")) {
        if (!body) continue;  // a body dropped by a redirect takes its type along
        typed = true;
      }
      add(h);
    }
    if (body) {
      // No interim "100 Continue" round trip, and no form type of libcurl's own.
      raw = api.slist_append(raw, "Expect:");
      if (!typed) raw = api.slist_append(raw, "Content-Type:");
    }
    std::unique_ptr<curl_slist, CurlListFree> headers(raw, CurlListFree{&api});
    curl_slist* raw_pins = nullptr;
    for (const AddressPin& pin : config_.pinned_addresses)
      raw_pins = api.slist_append(raw_pins, fmt::format("{}:{}:{}", pin.host, pin.port, pin.address).c_str());
    std::unique_ptr<curl_slist, CurlListFree> pins(raw_pins, CurlListFree{&api});

    CURL* c = curl.get();
    api.easy_setopt(c, CURLOPT_URL, url.c_str());
    if (body) {
      api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      api.easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
      if (method != "POST") api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
      api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      api.easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
      api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked and followed here
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    api.easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!config_.ca_file.empty()) api.easy_setopt(c, CURLOPT_CAINFO, config_.ca_file.c_str());
    if (!config_.user_agent.empty()) api.easy_setopt(c, CURLOPT_USERAGENT, config_.user_agent.c_str());
    if (headers) api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (pins) api.easy_setopt(c, CURLOPT_RESOLVE, pins.get());
    if (config_.connect_timeout.count() > 0)
      api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout.count()));
    auto timeout = request.timeout.value_or(config_.timeout);
    if (timeout.count() > 0) api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (request.cancelled) {
      api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
      api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
      api.easy_setopt(c, CURLOPT_XFERINFODATA, &request.cancelled);
    }

    CURLcode rc = api.easy_perform(c);
    if (t.sink_error) return std::unexpected(HttpFailure{std::move(*t.sink_error), true});
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(HttpFailure{Error("the request was cancelled"), false, t.delivered});
    if (rc != CURLE_OK) {
      std::string why = errbuf[0] ? errbuf : api.easy_strerror(rc);
      return std::unexpected(HttpFailure{Error(why), false, t.delivered});
    }
    if (!t.redirect) {
      if (!t.delivered) {
        // A response without a body still reports its status.
        sink.on_headers(t.headers);
        if (auto r = sink.on_response(t.status, t.content_length); !r) return std::unexpected(HttpFailure{r.error(), true});
      }
      return {};
    }
    if (!config_.redirects) {
      if (auto r = sink.on_response(t.status, t.content_length); !r) return std::unexpected(HttpFailure{r.error(), true});
      return {};
    }
    char* next = nullptr;
    api.easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (!next) return std::unexpected(HttpFailure{Error("redirect without a usable location")});
    std::string target = next;
    if (auto ok = (*config_.redirects)(target, visited); !ok) return std::unexpected(HttpFailure{ok.error()});
    url = std::move(target);
    if (t.status == 303 || ((t.status == 301 || t.status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
    }
  }
}

}  // namespace wendro::http
