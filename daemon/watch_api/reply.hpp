#pragma once
// What every watch API handler answers: a status, a compact JSON body, the response signature
// once the request's signing context is known, and an optional retry-after; and the HTTP
// response made from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "daemon/server/http/message.hpp"
#include "protocol/rec/rec.hpp"
#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::daemon::watch_api {

struct WatchReply {
  std::uint16_t status = 200;
  std::string body;
  std::optional<std::string> signature;
  std::optional<std::uint32_t> retry_after;  // seconds
};

// What a reply is signed with: the request's nonce and signature headers and the token key.
struct SigningContext {
  std::string nonce;
  std::string request_signature;
  crypto::Key32 token_key{};
};

inline constexpr std::string_view kFallbackBody = R"({"error":"internal","message":"reply failed"})";

// A record that cannot be written (WARN) keeps the status and gets the fixed fallback body.
WatchReply watch_reply_from(std::uint16_t status, Result<std::string> body);
template <class T>
WatchReply watch_record_reply(std::uint16_t status, const T& record) {
  return watch_reply_from(status, rec::try_to_json(record));
}
WatchReply watch_json_reply(std::uint16_t status, std::string_view code, std::string_view message);

// A route's body read as its record, or the finished 400 "bad_request" reply the route returns
// before it does anything else (the reading error itself is not shown).
template <class T>
std::variant<T, WatchReply> decode_watch_body(std::string_view body) {
  auto read = rec::read_text<T>(body);
  if (!read) return watch_json_reply(400, "bad_request", "the body is not the expected JSON");
  return std::move(*read);
}
WatchReply watch_unauthorized_reply();
WatchReply watch_unavailable_reply();
// A failed read of a token's row: WARN with the error chain, 503 "unavailable".
WatchReply token_read_failure_reply(const Error& error);

// Replaces the signature: set from the context, or dropped without one.
WatchReply sign_watch_reply(WatchReply reply, const std::optional<SigningContext>& context);

// The HTTP answer: the JSON body with nosniff, no-store, retry-after and the signature header.
server::Response watch_reply_response(const server::Request& request, WatchReply reply);

}  // namespace wendro::daemon::watch_api
