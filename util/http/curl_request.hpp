#pragma once
// What the blocking client and the loop's client share: one request as a chain of libcurl
// transfers (one per address of a redirect chain), each easy handle set up with the fixed TLS
// settings, the configuration's time-outs, headers and pins, its response read into a
// ResponseSink, and the outcome of each transfer turned into the request's result or the next
// address. Only the way a transfer is performed differs: curl_easy_perform on the caller's
// thread, or the multi interface on an event loop.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/http/curl_library.hpp"
#include "util/http/http_client.hpp"

namespace wendro::http::detail {

// State of one transfer (one address of a redirect chain).
struct TransferState {
  ResponseSink* sink = nullptr;
  int status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> location;
  std::vector<Header> headers;
  bool headers_done = false;
  bool redirect = false;
  bool follows_redirects = true;  // false: a 3xx is handed over with its body like any reply
  bool delivered = false;  // on_response was called
  std::optional<Error> sink_error;
  // Asked before each piece of the body goes to the sink: true holds the transfer (libcurl keeps
  // the piece and delivers it again once the transfer is resumed). None: never held.
  std::function<bool()> hold;
  bool held = false;

  bool is_redirect_status() const { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }
};

// One easy handle, set up; it stays where it is while libcurl holds pointers into it.
struct CurlAttempt {
  std::unique_ptr<CURL, CurlEasyFree> curl;
  std::unique_ptr<curl_slist, CurlListFree> headers, pins;
  TransferState state;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  CURL* handle() const { return curl.get(); }
};

class RequestChain {
 public:
  RequestChain(const CurlLibrary& api, const HttpClientConfig& config, Request request, ResponseSink& sink);
  // The easy handle of the next address, set up. Error: "cannot start an HTTP request".
  std::expected<CurlAttempt*, HttpFailure> next_attempt();
  // After the current attempt ended with `rc`: none when a redirect is to be followed
  // (next_attempt again), else the request's outcome.
  std::optional<std::expected<void, HttpFailure>> finish(CURLcode rc);
  CurlAttempt* attempt() const { return attempt_.get(); }
  const CurlLibrary& api() const { return *api_; }

 private:
  const CurlLibrary* api_;
  const HttpClientConfig* config_;
  Request request_;
  ResponseSink* sink_;
  std::string url_, method_;
  std::optional<std::string> body_;
  std::size_t visited_ = 0;
  std::unique_ptr<CurlAttempt> attempt_;
};

}  // namespace wendro::http::detail
