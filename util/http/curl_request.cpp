/*
 * Carries one HTTP request over a chain of libcurl transfers, one for each address a redirect
 * leads to. The caller alternates next_attempt, which sets up a fresh easy handle, with performing
 * that handle and calling finish, which gives the outcome or asks for another round. Meanwhile the
 * callbacks collect header lines in the TransferState and pass the final response on to the sink.
 * libcurl keeps pointers into the chain and the attempt, so neither may move or go away while a
 * transfer runs.
 */
#include "util/http/curl_request.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "util/text/ascii.hpp"

namespace wendro::http::detail {
namespace {

// libcurl calls this once for each complete header line, including the blank one that ends a
// block; `data` has no terminating zero. Returning anything other than size * n aborts the
// transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<TransferState*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {  // a new response (1xx, redirect or final) starts
    // Takes three characters after the first blank: "HTTP/1.1 404 Not Found" gives 404, and a line
    // without a blank gives 0.
    auto sp = line.find(' ');
    t->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    // One transfer can bring several responses; without this reset the headers of a 103, say,
    // would be reported with the final one.
    t->content_length.reset();
    t->location.reset();
    t->headers.clear();
    t->headers_done = false;
    return size * n;
  }
  if (text::trim_space(line).empty()) {
    // An interim response ends here without reaching the sink; the next status line starts over.
    if (t->status >= 100 && t->status < 200) return size * n;
    t->headers_done = true;
    // A 302 without a Location header, or with no redirect rule configured, goes to the sink like
    // an ordinary reply.
    t->redirect = t->follows_redirects && t->is_redirect_status() && t->location.has_value();
    if (!t->redirect) {
      t->delivered = true;
      t->sink->on_headers(t->headers);
      if (auto r = t->sink->on_response(t->status, t->content_length); !r) {
        // libcurl reports a refused callback only as a general write error, so the sink's own
        // error is kept for finish.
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
  auto* t = static_cast<TransferState*>(user);
  if (t->redirect) return size * n;  // a redirect's body is not read
  // Asked before the sink sees the piece: libcurl delivers a paused piece again, so passing it on
  // first would hand over the same bytes twice.
  if (t->hold && t->hold()) {
    t->held = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (auto r = t->sink->on_body(std::string_view(data, size * n)); !r) {
    t->sink_error = r.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return size * n;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which finish
// turns into the cancelled error.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& cancelled = *static_cast<const std::function<bool()>*>(user);
  return cancelled() ? 1 : 0;
}

}  // namespace

// Keeps pointers to `api`, `config` and `sink`, which must outlive the chain. The later members
// read request_, not the moved-from parameter, and rely on request_ being declared before them.
RequestChain::RequestChain(const CurlLibrary& api, const HttpClientConfig& config, Request request, ResponseSink& sink)
    : api_(&api), config_(&config), request_(std::move(request)), sink_(&sink), url_(request_.url), method_(request_.method),
      body_(request_.body) {
  if (!body_ && (method_ == "POST" || method_ == "PUT" || method_ == "PATCH")) body_.emplace();
}

std::expected<CurlAttempt*, HttpFailure> RequestChain::next_attempt() {
  const CurlLibrary& api = *api_;
  const HttpClientConfig& config = *config_;
  // Counts the address about to be requested, so the redirect rule gets 1 after the first response
  // and 2 after the second.
  ++visited_;
  attempt_.reset();  // the previous handle's transfer is over
  auto attempt = std::make_unique<CurlAttempt>();
  attempt->curl = std::unique_ptr<CURL, CurlEasyFree>(api.easy_init(), CurlEasyFree{&api});
  if (!attempt->curl) return std::unexpected(HttpFailure{Error("cannot start an HTTP request")});
  TransferState& t = attempt->state;
  t.sink = sink_;
  t.follows_redirects = config_->redirects.has_value();

  curl_slist* raw = nullptr;
  // Compared with the first address, not the previous one: a chain that leaves the origin and
  // returns to it sends the origin_only_headers again.
  bool left_origin = !same_origin(url_, request_.url);
  auto add = [&](const Header& h) {
    if (left_origin && std::any_of(request_.origin_only_headers.begin(), request_.origin_only_headers.end(),
                                   [&](const std::string& n) { return text::iequals_ascii(n, h.name); }))
      return;
    // libcurl reads "name:" as "leave this header out"; "name;" sends it with an empty value.
    raw = api.slist_append(raw, (h.value.empty() ? h.name + ";" : h.name + ": " + h.value).c_str());
  };
  for (const Header& h : config.default_headers) add(h);
  bool typed = false;
  for (const Header& h : request_.headers) {
    if (text::iequals_ascii(h.name, "content-type")) {
      if (!body_) continue;  // a body dropped by a redirect takes its type along
      typed = true;
    }
    add(h);
  }
  if (body_) {
    // No interim "100 Continue" round trip, and no form type of libcurl's own.
    raw = api.slist_append(raw, "Expect:");
    // Appended directly, because add would turn the empty value into "Content-Type;" and send the
    // header empty.
    if (!typed) raw = api.slist_append(raw, "Content-Type:");
  }
  attempt->headers = std::unique_ptr<curl_slist, CurlListFree>(raw, CurlListFree{&api});
  curl_slist* raw_pins = nullptr;
  for (const AddressPin& pin : config.pinned_addresses)
    raw_pins = api.slist_append(raw_pins, fmt::format("{}:{}:{}", pin.host, pin.port, pin.address).c_str());
  attempt->pins = std::unique_ptr<curl_slist, CurlListFree>(raw_pins, CurlListFree{&api});

  CURL* c = attempt->handle();
  api.easy_setopt(c, CURLOPT_URL, url_.c_str());
  if (body_) {
    api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
    // libcurl does not copy these bytes, so body_ must stay unchanged until the transfer ends.
    // With the size given above, the body may contain zero bytes.
    api.easy_setopt(c, CURLOPT_POSTFIELDS, body_->data());
    // POSTFIELDS implies POST; for a PUT or PATCH only the verb is replaced.
    if (method_ != "POST") api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_.c_str());
  } else if (method_ == "GET") {
    api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method_ == "HEAD") {
    // Without this libcurl would wait for the body whose length a HEAD reply may declare but never
    // sends.
    api.easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_.c_str());
  }
  // Keeps libcurl from using signals for time-outs, which would affect the whole process and its
  // other threads.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, attempt->errbuf.data());
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked and followed here
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // This is the lowest version accepted, so TLS 1.3 can still be negotiated.
  api.easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!config.ca_file.empty()) api.easy_setopt(c, CURLOPT_CAINFO, config.ca_file.c_str());
  if (!config.user_agent.empty()) api.easy_setopt(c, CURLOPT_USERAGENT, config.user_agent.c_str());
  if (attempt->headers) api.easy_setopt(c, CURLOPT_HTTPHEADER, attempt->headers.get());
  if (attempt->pins) api.easy_setopt(c, CURLOPT_RESOLVE, attempt->pins.get());
  if (config.connect_timeout.count() > 0)
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
  auto timeout = request_.timeout.value_or(config.timeout);
  if (timeout.count() > 0) api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (request_.cancelled) {
    // libcurl calls the progress function only while NOPROGRESS is 0.
    api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, &request_.cancelled);
  }
  // Only the pointer moves; the CurlAttempt stays put, so the addresses of its state and errbuf
  // held by libcurl remain valid.
  attempt_ = std::move(attempt);
  return attempt_.get();
}

std::optional<std::expected<void, HttpFailure>> RequestChain::finish(CURLcode rc) {
  const CurlLibrary& api = *api_;
  ResponseSink& sink = *sink_;
  TransferState& t = attempt_->state;
  CURL* c = attempt_->handle();
  const char* errbuf = attempt_->errbuf.data();
  // Checked before `rc`, since a sink's refusal also makes the transfer fail and would otherwise
  // be reported as a transport error.
  if (t.sink_error) return std::unexpected(HttpFailure{std::move(*t.sink_error), true});
  if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(HttpFailure{Error("the request was cancelled"), false, t.delivered});
  if (rc != CURLE_OK) {
    // The buffer starts zeroed, so an empty one means libcurl left no detail and the code's
    // general text is used.
    std::string why = errbuf[0] ? errbuf : api.easy_strerror(rc);
    return std::unexpected(HttpFailure{Error(why), false, t.delivered});
  }
  if (!t.redirect) {
    if (!t.delivered) {
      // A response without a body still reports its status.
      sink.on_headers(t.headers);
      if (auto r = sink.on_response(t.status, t.content_length); !r) return std::unexpected(HttpFailure{r.error(), true});
    }
    return std::expected<void, HttpFailure>();
  }
  char* next = nullptr;
  // libcurl resolves a relative Location against the current address. The string belongs to the
  // easy handle, so it is copied before next_attempt frees that handle.
  api.easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
  if (!next) return std::unexpected(HttpFailure{Error("redirect without a usable location")});
  std::string target = next;
  // The rule is present here, because t.redirect is set only when follows_redirects is, and that
  // comes from redirects.has_value().
  if (auto ok = (*config_->redirects)(target, visited_); !ok) return std::unexpected(HttpFailure{ok.error()});
  url_ = std::move(target);
  // A POST answered with 302 goes on as a GET without its body, while a PUT answered with 302, or
  // a POST with 307, is repeated unchanged.
  if (t.status == 303 || ((t.status == 301 || t.status == 302) && method_ == "POST")) {
    method_ = "GET";
    body_.reset();
  }
  return std::nullopt;
}

}  // namespace wendro::http::detail
