#pragma once
// A loopback HTTP server for the update tests: answers with a handler's raw response bytes and
// records the path and headers of every request.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback_http.hpp"

namespace wendro::update::testing {

struct SeenRequest {
  std::string path;  // the request target, query included
  std::map<std::string, std::string> headers;  // names in lower case
};

class LoopbackServer {
 public:
  using Handler = std::function<std::string(const SeenRequest&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {}

  std::uint16_t port() const { return http_.port(); }
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return "http://" + std::string(host) + ":" + std::to_string(port()) + std::string(path);
  }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  static std::string response(int status, std::string_view reason, std::string_view body,
                              std::string_view extra_headers = "", bool with_length = true) {
    return wendro::testing::LoopbackHttp::response(status, reason, body, extra_headers, with_length);
  }

 private:
  std::string answer(const wendro::testing::HttpRequest& r) {
    SeenRequest req{r.target, r.headers};
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(req);
    }
    return handler_(req);
  }

  Handler handler_;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  // Last, so that its thread stops before the members it reaches are gone.
  wendro::testing::LoopbackHttp http_{[this](const wendro::testing::HttpRequest& r) { return answer(r); }};
};

}  // namespace wendro::update::testing
