/*
 * Builds a reply in steps: a record is serialized into a body, the caller may add retry_after,
 * sign_watch_reply signs the finished status and body, and watch_reply_response turns the result
 * into HTTP. A status or body changed after signing would no longer match its signature.
 */
#include "daemon/watch_api/reply.hpp"

#include "protocol/watch/watch_reply.hpp"
#include "util/crypto/secure.hpp"
#include "util/log/log.hpp"
#include "util/watch/watch_token.hpp"

namespace wendro::daemon::watch_api {
namespace {

const log::Log kApiLog("wendro_daemon::server::watch_api");
const log::Log kAuthLog("wendro_daemon::server::watch_auth");

}  // namespace

WatchReply watch_reply_from(std::uint16_t status, Result<std::string> body) {
  if (!body) {
    kApiLog.warn("watch api: reply did not serialize", {log::kv("error", body.error().to_string())});
    // The status stays as asked, so a 200 can carry the fallback error body.
    return {.status = status, .body = std::string(kFallbackBody)};
  }
  return {.status = status, .body = std::move(*body)};
}

WatchReply watch_json_reply(std::uint16_t status, std::string_view code, std::string_view message) {
  return watch_record_reply(status, WatchErrorBody{.error = std::string(code), .message = std::string(message)});
}

WatchReply watch_unauthorized_reply() { return watch_json_reply(401, "unauthorized", "authentication failed"); }

WatchReply watch_unavailable_reply() { return watch_json_reply(503, "unavailable", "try again later"); }

WatchReply token_read_failure_reply(const Error& error) {
  // The cause goes to the log only; the device sees the general 503.
  kAuthLog.warn("watch api: token read failed", {log::kv("error", error.to_string())});
  return watch_unavailable_reply();
}

WatchReply sign_watch_reply(WatchReply reply, const std::optional<SigningContext>& context) {
  // Cleared first so that a reply without a context cannot keep an earlier signature.
  reply.signature.reset();
  if (context)
    reply.signature = watch::sign_response(context->token_key, context->nonce, context->request_signature,
                                           reply.status, crypto::as_bytes(reply.body));
  return reply;
}

server::Response watch_reply_response(const server::Request& request, WatchReply reply) {
  auto response = server::Response::text(request, reply.status, "application/json", std::move(reply.body));
  response.fields.set("x-content-type-options", "nosniff");
  response.fields.set("cache-control", "no-store");
  if (reply.retry_after) response.fields.set("retry-after", std::to_string(*reply.retry_after));
  if (reply.signature) response.fields.set("x-wendro-watch-resp-sig", std::move(*reply.signature));
  return response;
}

}  // namespace wendro::daemon::watch_api
