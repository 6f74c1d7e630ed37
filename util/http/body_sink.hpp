#pragma once
// The receiver most requests want: the final response's status and its whole body in memory,
// optionally bounded, so that a runaway answer ends the request instead of being held.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"
#include "util/http/http_client.hpp"

namespace wendro::http {

class BodySink final : public ResponseSink {
 public:
  BodySink() = default;
  // A body past `limit` bytes ends the request with `too_large` as its error.
  BodySink(std::size_t limit, std::string too_large) : limit_(limit), too_large_(std::move(too_large)) {}

  Result<void> on_response(int s, std::optional<std::uint64_t>) override {
    status = s;
    return {};
  }
  Result<void> on_body(std::string_view chunk) override {
    if (limit_ && body.size() + chunk.size() > *limit_) return fail(too_large_);
    body.append(chunk);
    return {};
  }

  int status = 0;
  std::string body;

 private:
  std::optional<std::size_t> limit_;
  std::string too_large_;
};

}  // namespace wendro::http
