/*
 * Authenticates a watch's HTTP request, runs its route and signs the answer. `check_request`
 * yields either a request ready for its route or a refusal, and `serve_watch_request` passes both
 * kinds of answer through the same signing step, with a signing context where there is one. The
 * checks share the state behind `services.auth`: the watch key, the rate limiter and the nonces.
 * Their order matters, because later steps use what earlier ones established, such as the route,
 * the claims and the presence of the key.
 */
#include "daemon/watch_api/watch_pipeline.hpp"

#include <algorithm>
#include <charconv>

#include "daemon/db/general/watch_tokens.hpp"
#include "daemon/server/conn_transport.hpp"
#include "protocol/rec/enum_name.hpp"
#include "daemon/watch_api/watch_routes.hpp"
#include "util/base64.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"
#include "util/watch/watch_token.hpp"

namespace wendro::daemon::watch_api {

namespace asio = boost::asio;

namespace {

const log::Log kApiLog("wendro_daemon::server::watch_api");
const log::Log kAuthLog("wendro_daemon::server::watch_auth");

constexpr std::size_t kMaxSignatureHeader = 128;

// Tab and 32 to 126 pass, so DEL and every byte of a multi-byte character are refused. An empty
// value passes.
bool visible_text(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

// A header with unprintable bytes looks the same to callers as a missing one.
std::optional<std::string_view> visible_header(const server::Request& request, std::string_view name) {
  auto value = request.fields.get(name);
  if (!value || !visible_text(*value)) return std::nullopt;
  return value;
}

// The host header, else the authority of an absolute request target.
std::optional<std::string_view> request_host(const server::Request& request) {
  if (auto host = visible_header(request, "host")) return host;
  std::string_view target = request.target;
  auto scheme = target.find("://");
  if (scheme == std::string_view::npos || target.front() == '/') return std::nullopt;
  auto rest = target.substr(scheme + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?"));
  if (authority.empty() || !visible_text(authority)) return std::nullopt;
  return authority;
}

// The result goes into the signature check, so these spellings must match what the client signed.
std::string method_text(server::Method method) {
  switch (method) {
    case server::Method::get: return "GET";
    case server::Method::head: return "HEAD";
    case server::Method::post: return "POST";
    case server::Method::put: return "PUT";
    case server::Method::patch: return "PATCH";
    case server::Method::delete_: return "DELETE";
    case server::Method::options: return "OPTIONS";
    case server::Method::other: return "OTHER";
  }
  return "OTHER";
}

// The reason goes to the audit log, while the client gets the same unauthorized reply for each.
// Expired, revoked and stale requests use `refuse`, so a watch holding an old token does not block
// its own address; a bad capability, malformed header, wrong signature or replay uses `count`.
struct Failures {
  const WatchServices& services;
  const std::optional<audit::Peer>& peer;

  // Audited, not counted against the address.
  WatchReply refuse(std::string_view reason) const {
    audit::write_audit_entry(services.audit, "auth_failure", peer, "watch_" + std::string(reason));
    return watch_unauthorized_reply();
  }
  // Audited and counted: enough of them block the address.
  WatchReply count(std::string_view reason) const {
    auto reply = refuse(reason);
    if (peer) record_auth_failure(services.auth->rate_limiter, {*peer});
    return reply;
  }
};

struct Checked {
  WatchRequest request;
  SigningContext signing;
};

// Steps 2 to 19: the request ready for its route, or the refusal with the signing context it
// is answered with (none before the signature is proven).
asio::awaitable<std::variant<Checked, std::pair<WatchReply, std::optional<SigningContext>>>> check_request(
    const WatchServices& services, const server::Request& http, std::int64_t received_ms,
    const std::optional<audit::Peer>& peer) {
  using Out = std::variant<Checked, std::pair<WatchReply, std::optional<SigningContext>>>;
  auto refused = [](WatchReply reply) { return Out(std::pair{std::move(reply), std::optional<SigningContext>{}}); };
  auto& state = *services.auth;

  // The mere presence of this header refuses the request, whatever its value.
  if (http.fields.get("origin")) co_return refused(watch_json_reply(403, "forbidden_origin", "browser requests are not accepted"));
  if (!watch_host_allowed(request_host(http), services.machine_names))
    co_return refused(watch_json_reply(421, "misdirected", "unknown host"));
  auto routed = route_watch_request(http.method, http.path());
  if (auto* reply = std::get_if<WatchReply>(&routed)) co_return refused(std::move(*reply));
  const WatchRoute route = std::get<WatchRoute>(routed);
  // The unchecked `*watch_token_key` further down depends on this test.
  if (!state.watch_key) co_return refused(watch_unavailable_reply());

  // A blocked request is audited but not counted again. Without a peer address there is nothing to
  // limit by, and the step is skipped.
  if (peer && auth_rate_limit_check(state.rate_limiter, {*peer})) {
    audit::write_audit_entry(services.audit, "auth_rate_limited", peer, std::nullopt);
    auto reply = watch_json_reply(429, "rate_limited", "too many failed attempts, try again later");
    reply.retry_after = 60;
    co_return refused(std::move(reply));
  }
  auto capability = visible_header(http, "x-wendro-watch-cap");
  auto timestamp = visible_header(http, "x-wendro-watch-ts");
  auto nonce = visible_header(http, "x-wendro-watch-nonce");
  auto signature = visible_header(http, "x-wendro-watch-sig");
  // Missing headers are neither audited nor counted.
  if (!capability || !timestamp || !nonce || !signature) co_return refused(watch_unauthorized_reply());

  const Failures failures{services, peer};
  // Checked against this node's own public key, so a capability signed by another key fails. The
  // claims are used only after this.
  auto claims = watch::verify_capability(*capability, services.identity->pair.public_key());
  if (!claims) co_return refused(failures.count("capability"));
  // The division drops the milliseconds: with `exp` 1000, a request at 999999 ms passes and one at
  // 1000000 ms is expired.
  if (claims->exp && received_ms / 1000 >= *claims->exp) co_return refused(failures.refuse("expired"));

  // Without a database a revocation cannot be looked up, so the token is treated as revoked.
  if (!services.db || !services.blocking) co_return refused(failures.refuse("revoked"));
  const std::string tid = claims->tid;
  auto row = co_await run_blocking(*services.blocking, [&] { return db::load_watch_token(*services.db, tid); });
  // A failed read gets its own reply; a missing row is a successful read with an empty result and
  // counts as revoked.
  if (!row) co_return refused(token_read_failure_reply(row.error()));
  if (!*row || (*row)->revoked_at) co_return refused(failures.refuse("revoked"));

  // Both ends are included: a request received at 100000 ms may carry 40000 to 160000. Anything
  // before `built_ms` is stale even inside that window.
  auto ts = parse_watch_timestamp(*timestamp);
  if (!ts || *ts < received_ms - 60000 || *ts > received_ms + 60000 || *ts < state.built_ms)
    co_return refused(failures.refuse("stale"));
  if (!is_valid_watch_nonce(*nonce) || signature->size() > kMaxSignatureHeader)
    co_return refused(failures.count("malformed"));

  if (!watch_content_type_ok(route.kind, visible_header(http, "content-type")))
    co_return refused(content_type_refusal(route.kind));
  // The size limit comes before the signature check, which has to take in the whole body.
  if (http.body.size() > route_body_limit(route.kind))
    co_return refused(watch_json_reply(413, "payload_too_large", "the body is too large"));

  const auto key = *watch_token_key(state, tid);
  const std::string method = method_text(http.method);
  // The timestamp goes in as the header's text, not the parsed number, so "+5" and "5" are
  // different input.
  if (!watch::verify_request_signature(key, method, http.path(), crypto::as_bytes(http.body), *timestamp, *nonce,
                                       *signature))
    co_return refused(failures.count("signature"));
  // Comes after the signature so that nonces of unproven requests never reach the nonce state.
  if (!check_watch_nonce(state, *nonce, *ts, received_ms)) co_return refused(failures.count("replay"));

  SigningContext signing{.nonce = std::string(*nonce), .request_signature = std::string(*signature), .token_key = key};
  std::vector<WatchScope> scopes;
  // Unknown names are skipped and repeats dropped, so the route sees each scope once, in sorted
  // order.
  for (const auto& name : claims->scopes)
    if (auto scope = rec::enum_from_name<WatchScope>(name); scope && std::find(scopes.begin(), scopes.end(), *scope) == scopes.end())
      scopes.push_back(*scope);
  std::sort(scopes.begin(), scopes.end());
  // A route that needs no scope is open to any valid token. This is the one refusal here that
  // carries the signing context; it is neither audited nor counted.
  if (auto needed = route_scope(route.kind); needed && std::find(scopes.begin(), scopes.end(), *needed) == scopes.end())
    co_return Out(std::pair{watch_unauthorized_reply(), std::optional(signing)});

  if (peer) record_auth_success(state.rate_limiter, {*peer});
  auto touched = co_await run_blocking(*services.blocking, [&] {
    return db::record_watch_token_use(*services.db, tid, Timestamp::from_unix_ms(received_ms));
  });
  // Failing to record the last use is only logged; the request still goes on.
  if (!touched) kAuthLog.debug("watch api: last use not recorded", {log::kv("error", touched.error().to_string())});

  co_return Checked{.request = WatchRequest{.route = route,
                                           .token_id = tid,
                                           .scopes = std::move(scopes),
                                           .body = http.body,
                                           .received_ms = received_ms,
                                           .peer_address = peer},
                    .signing = std::move(signing)};
}

}  // namespace

// The limits apply to the decoded bytes: 22 characters for 16 bytes, 86 for 64.
bool is_valid_watch_nonce(std::string_view nonce) {
  auto bytes = base64::decode_url(nonce);
  return bytes && bytes->size() >= 16 && bytes->size() <= 64;
}

std::optional<std::int64_t> parse_watch_timestamp(std::string_view text) {
  // The sign counts toward the 16 characters. Sixteen digits stay far below the 64-bit limit, so
  // the negation at the end cannot overflow.
  if (text.empty() || text.size() > 16) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // `from_chars` accepts a minus sign itself, so without this digit test "--5" would be read as 5.
  // A lone sign is refused as empty.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

asio::awaitable<server::Response> serve_watch_request(const WatchServices& services, const server::Request& http) {
  // Read once, so expiry, timestamp window, nonce check and last use all judge the request by the
  // same moment.
  const std::int64_t received_ms = now_unix_ms();
  std::optional<audit::Peer> peer;
  if (http.transport && http.transport->peer) peer = *http.transport->peer;
  auto checked = co_await check_request(services, http, received_ms, peer);
  if (auto* refusal = std::get_if<1>(&checked)) {
    auto signed_reply = sign_watch_reply(std::move(refusal->first), refusal->second);
    co_return watch_reply_response(http, std::move(signed_reply));
  }
  // These names refer into `checked`, which stays in the coroutine frame until the answer is
  // built.
  auto& [request, signing] = std::get<0>(checked);
  if (request.route.kind == WatchRouteKind::Transcribe) {
    // The permit is stored in the request and so is held while the route runs. With none free, the
    // busy reply is still signed, because the request has already been proven.
    request.permit = try_transcription_permit(*services.auth);
    if (!request.permit) {
      auto busy = watch_json_reply(429, "busy", "busy, try again shortly");
      busy.retry_after = 5;
      auto signed_busy = sign_watch_reply(std::move(busy), signing);
      co_return watch_reply_response(http, std::move(signed_busy));
    }
  }
  auto reply = co_await serve_watch_route(services, request);
  // Only the first 8 characters of the token id are logged. Refused and busy requests return
  // earlier and do not reach this entry.
  kApiLog.info("watch api request", {log::kv("route", describe_route(request.route)),
                                      log::kv("token", std::string_view(request.token_id).substr(0, 8)),
                                      log::kv("status", reply.status)});
  auto signed_reply = sign_watch_reply(std::move(reply), signing);
  co_return watch_reply_response(http, std::move(signed_reply));
}

// The captured pointer keeps the services alive with the handler. It lives in the lambda object,
// which must outlast the coroutines it starts.
server::Handler watch_api_route(std::shared_ptr<const WatchServices> services) {
  return [services](const server::Request& request, const server::Params&) -> asio::awaitable<server::Response> {
    co_return co_await serve_watch_request(*services, request);
  };
}

}  // namespace wendro::daemon::watch_api
