/*
 * Carries out one blocking HTTP request on a fresh libcurl easy handle. `perform` sets the options
 * and then hands control to curl, which calls the three callbacks from inside `easy_perform`. A
 * `Transfer` on the stack is the state they share: `on_read` eats away its `upload` view, while
 * `on_header` and `on_write` fill its `answer`. Nothing is kept between calls.
 */
#include "util/object_store/s3_transport.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "util/http/curl_library.hpp"
#include "util/text/ascii.hpp"

namespace wendro::object_store {
namespace {

// Covers connecting only, not the transfer. These constants are `long` because curl's variadic
// option call reads a `long` for them.
constexpr long kConnectTimeoutMs = 30'000;
// A transfer that moves less than one byte a second for this long is abandoned.
constexpr long kStallSeconds = 60;

struct Transfer {
  HttpAnswer answer;
  std::string_view upload;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {  // each response (an interim 100 too) starts afresh
    auto sp = line.find(' ');
    // In "HTTP/1.1 200 OK" the space is at 8, so the three characters from 9 give 200.
    t->answer.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    t->answer.headers.clear();
    return size * n;
  }
  // The first colon splits the line, so a value may hold colons itself; the blank line that ends
  // the headers has none and is skipped.
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->answer.headers.push_back({std::string(text::trim_space(line.substr(0, colon))), std::string(text::trim_space(line.substr(colon + 1)))});
  return size * n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<Transfer*>(user)->answer.body.append(data, size * n);
  // Returning any other count would make curl abort the transfer.
  return size * n;
}

// Hands out the body piecewise: 10 bytes through a 4-byte buffer go as 4, 4 and 2, and a further
// call returns 0, which means the end.
std::size_t on_read(char* out, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t take = std::min(size * n, t->upload.size());
  std::copy_n(t->upload.data(), take, out);
  t->upload.remove_prefix(take);
  return take;
}

}  // namespace

// The pointer leads into `headers` and is valid only while that vector is unchanged.
const std::string* HttpAnswer::header(std::string_view name) const {
  for (const http::Header& h : headers)
    if (text::iequals_ascii(h.name, name)) return &h.value;
  return nullptr;
}

Result<HttpAnswer> perform(const HttpExchange& exchange) {
  auto loaded = http::curl_library();
  if (!loaded) return std::unexpected(loaded.error());
  const http::CurlLibrary& api = **loaded;

  std::unique_ptr<CURL, http::CurlEasyFree> curl(api.easy_init(), http::CurlEasyFree{&api});
  if (!curl) return fail("cannot start an HTTP request");
  CURL* c = curl.get();
  Transfer t;
  t.upload = exchange.body;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* raw = nullptr;
  for (const http::Header& h : exchange.headers) raw = api.slist_append(raw, (h.name + ": " + h.value).c_str());
  // No interim "100 Continue" round trip before a body, and no content type of curl's own.
  raw = api.slist_append(raw, "Expect:");
  raw = api.slist_append(raw, "Content-Type:");
  // A name with nothing after the colon makes curl leave out the header it would add by itself.
  raw = api.slist_append(raw, "Accept:");
  std::unique_ptr<curl_slist, http::CurlListFree> headers(raw, http::CurlListFree{&api});

  api.easy_setopt(c, CURLOPT_URL, exchange.url.c_str());
  // Keeps curl from using signals for time-outs, which would be unsuited to a program with several
  // threads.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, exchange.allow_http ? "http,https" : "https");
  api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // Together with the next option this bounds a stall, not the total time, so a long but moving
  // transfer goes on.
  api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);

  if (exchange.method == "HEAD") {
    // Without this curl would wait for the body that a HEAD answer's Content-Length announces.
    api.easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (exchange.method == "PUT") {
    api.easy_setopt(c, CURLOPT_UPLOAD, 1L);
    api.easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
    api.easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    api.easy_setopt(c, CURLOPT_READDATA, &t);
  } else if (exchange.method != "GET") {
    // Changes only the method word; the body is not sent on this path.
    api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  }

  CURLcode rc = api.easy_perform(c);
  // `errbuf` starts out empty, so text in it is curl's detailed reason; otherwise the general text
  // for the code serves.
  if (rc != CURLE_OK) return fail(errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(rc)));
  return std::move(t.answer);
}

}  // namespace wendro::object_store
