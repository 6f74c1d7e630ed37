#pragma once
// The receiver most requests want: the final response's status and its whole body in memory,
// optionally bounded, so that a runaway answer ends the request instead of being held. A
// declared length past the bound ends it before any byte of the body is read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/http/http_client.hpp"

namespace wendro::http {

class BodySink final : public ResponseSink {
 public:
  // Refuses a status before the body is read (a 404 of a missing release, say).
  using StatusCheck = std::function<Result<void>(int status)>;

  BodySink() = default;
  // A body past `limit` bytes ends the request with `too_large` as its error, also when the
  // response declares such a length.
  BodySink(std::size_t limit, std::string too_large)
      : limit_(limit), too_large_(std::move(too_large)) {}

  Result<void> on_response(int s, std::optional<std::uint64_t> length) override {
    status = s;
    if (check_) {
      if (auto ok = check_(s); !ok) {
        status_refused = true;
        return ok;
      }
    }
    if (limit_ && length && *length > *limit_) {
      if (name_declared_length_) return failf("response body of {} bytes exceeds the {}-byte limit", *length, *limit_);
      return fail(too_large_);
    }
    return {};
  }
  Result<void> on_body(std::string_view chunk) override {
    if (limit_ && body.size() + chunk.size() > *limit_) return fail(too_large_);
    body.append(chunk);
    return {};
  }

  void check_status(StatusCheck check) { check_ = std::move(check); }

  int status = 0;
  std::string body;
  bool status_refused = false;  // the status check ended the request

 private:
  friend BodySink read_body_limited(std::uint64_t limit);
  std::optional<std::size_t> limit_;
  std::string too_large_;
  bool name_declared_length_ = false;
  StatusCheck check_;
};

// The bounded reader of the update client: at most `limit` bytes (exactly `limit` is
// accepted), "response body of {} bytes exceeds the {}-byte limit" for a longer declared
// length, "response body exceeds the {}-byte limit" when the bytes themselves run over.
inline BodySink read_body_limited(std::uint64_t limit) {
  BodySink sink(static_cast<std::size_t>(limit), fmt::format("response body exceeds the {}-byte limit", limit));
  sink.name_declared_length_ = true;
  return sink;
}

}  // namespace wendro::http
