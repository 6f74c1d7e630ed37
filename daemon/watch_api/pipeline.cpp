/*
 * Serves a watch API request whether it arrives over HTTP or as relayed frames. Each entry point
 * notes the arrival time, gathers the request's facts and supplies a body source, then both share
 * one path: check_request gives either a request ready for its route or a refusal, and
 * serve_checked runs the route and signs the answer. The arrival time is passed down, so expiry,
 * timestamp window, replay and last use are judged by the same instant. The rate limiter, nonces,
 * token keys and transcription permits sit in services.auth, shared between requests.
 */
#include "daemon/watch_api/pipeline.hpp"

#include <algorithm>
#include <charconv>

#include "daemon/db/general/watch_tokens.hpp"
#include "daemon/server/ws/conn_transport.hpp"
#include "protocol/rec/enum_name.hpp"
#include "daemon/watch_api/refusals.hpp"
#include "daemon/watch_api/routes.hpp"
#include "util/base64.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"
#include "util/watch/watch_token.hpp"

namespace wendro::daemon::watch_api {

namespace asio = boost::asio;

namespace {

const log::Log kApiLog("wendro_daemon::server::watch_api");
const log::Log kAuthLog("wendro_daemon::server::watch_auth");

// Counted in characters of the header text; a longer signature is refused as "malformed" before
// the body is read.
constexpr std::size_t kMaxSignatureHeader = 128;

// Tab and bytes 32 to 126 pass, and so does an empty value; bytes of 127 and up fail.
bool visible_text(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

// A value with any other byte counts as absent, so a garbled watch header ends in the same 401 as
// a missing one.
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
  // A target starting with '/' is a plain path, and a "://" inside it belongs to its path or
  // query. The npos test comes first because it also covers an empty target, on which front() must
  // not be called.
  if (scheme == std::string_view::npos || target.front() == '/') return std::nullopt;
  auto rest = target.substr(scheme + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?"));
  if (authority.empty() || !visible_text(authority)) return std::nullopt;
  return authority;
}

// This text goes into the signature check, so it must stay byte for byte what the device signs.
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

// A request that passed every check, with what its answer is signed with. The other outcome is a
// refusal, whose signing context is set only when the signature was already proven.
struct Checked {
  WatchRequest request;
  SigningContext signing;
};
using CheckOutcome = std::variant<Checked, std::pair<WatchReply, std::optional<SigningContext>>>;

// Steps 2 to 19: the request ready for its route, or the refusal with the signing context it
// is answered with (none before the signature is proven).
asio::awaitable<CheckOutcome> check_request(const WatchServices& services, const WatchRequestFacts& facts,
                                            const WatchBodySource& read_body, std::int64_t received_ms) {
  using Out = CheckOutcome;
  // Refusals built here carry no signing context and so go out unsigned.
  auto refused = [](WatchReply reply) { return Out(std::pair{std::move(reply), std::optional<SigningContext>{}}); };
  auto& state = *services.auth;
  const auto& peer = facts.peer;

  if (facts.from_browser) co_return refused(watch_json_reply(403, "forbidden_origin", "browser requests are not accepted"));
  if (!facts.relayed && !watch_host_allowed(facts.host, services.machine_names))
    co_return refused(watch_json_reply(421, "misdirected", "unknown host"));
  auto routed = route_watch_request(facts.method, facts.path);
  if (auto* reply = std::get_if<WatchReply>(&routed)) co_return refused(std::move(*reply));
  const WatchRoute route = std::get<WatchRoute>(routed);
  // watch_token_key is dereferenced further down without a test of its own; a state without a
  // watch key does not get that far because of this return.
  if (!state.watch_key) co_return refused(watch_unavailable_reply());

  // Asked before any signature or database work, so a blocked address costs little. A request
  // without a known peer address is not limited.
  if (peer && auth_rate_limit_check(state.rate_limiter, {*peer})) {
    audit::write_audit_entry(services.audit, "auth_rate_limited", peer, std::nullopt);
    auto reply = watch_json_reply(429, "rate_limited", "too many failed attempts, try again later");
    reply.retry_after = 60;
    co_return refused(std::move(reply));
  }
  // Lacking any one of the four headers gives the 401 with neither an audit entry nor a count
  // against the address.
  if (!facts.capability || !facts.timestamp || !facts.nonce || !facts.signature)
    co_return refused(watch_unauthorized_reply());
  // These views point into facts, which the caller keeps in its own frame until this coroutine has
  // finished.
  const std::string_view timestamp = *facts.timestamp, nonce = *facts.nonce, signature = *facts.signature;

  auto counted = [&](std::string_view reason) {
    return refused(reject_watch_auth(services.audit, peer, state.rate_limiter, reason));
  };
  auto uncounted = [&](std::string_view reason) { return refused(record_watch_refusal(services.audit, peer, reason)); };
  // The claims are usable only after this check against the machine's own public key; token id,
  // expiry and scopes below all come from them.
  auto claims = watch::verify_capability(*facts.capability, services.identity->pair.public_key());
  if (!claims) co_return counted("capability");
  // The expiry is in seconds and the first refused moment is the expiry itself: with exp 1000,
  // arrival at 999999 ms passes and at 1000000 ms does not. A capability without exp does not
  // expire here.
  if (claims->exp && received_ms / 1000 >= *claims->exp) co_return uncounted("expired");

  // Without a database or a blocking pool nothing can show that the token is still good, so it is
  // refused as if revoked.
  if (!services.db || !services.blocking) co_return uncounted("revoked");
  const std::string tid = claims->tid;
  auto row = co_await run_blocking(*services.blocking, [&] { return db::load_watch_token(*services.db, tid); });
  // A failed read is a 503, so the device can try again; a read that finds no row is treated like
  // a revoked token.
  if (!row) co_return refused(token_read_failure_reply(row.error()));
  if (!*row || (*row)->revoked_at) co_return uncounted("revoked");

  auto ts = parse_watch_timestamp(timestamp);
  // The timestamp must lie within 60 seconds either way and not before built_ms. With built_ms
  // 100000 and arrival at 130000, the window alone would admit 70000 to 190000, but 90000 is still
  // stale. Text that does not parse is also "stale" and so not counted.
  if (!ts || *ts < received_ms - 60000 || *ts > received_ms + 60000 || *ts < state.built_ms) co_return uncounted("stale");
  if (!is_valid_watch_nonce(nonce) || signature.size() > kMaxSignatureHeader) co_return counted("malformed");

  if (!watch_content_type_ok(route.kind, facts.content_type)) co_return refused(content_type_refusal(route.kind));
  // The signature covers the body, so the body has to be read before the signature can be checked;
  // the cheaper tests come first to spare that read.
  auto body = co_await read_body(route_body_limit(route.kind));
  if (auto* reply = std::get_if<WatchReply>(&body)) co_return refused(std::move(*reply));
  auto& body_text = std::get<std::string>(body);

  const auto key = *watch_token_key(state, tid);
  const std::string method = method_text(facts.method);
  // The timestamp and nonce go in as their header text, not as parsed values, and the path without
  // its query.
  if (!watch::verify_request_signature(key, method, facts.path, crypto::as_bytes(body_text), timestamp, nonce,
                                       signature))
    co_return counted("signature");
  // Asked only after the signature is proven, so a forged request cannot reach the nonce state.
  if (!check_watch_nonce(state, nonce, *ts, received_ms)) co_return counted("replay");

  // From here on even a refusal is signed.
  SigningContext signing{.nonce = std::string(nonce), .request_signature = std::string(signature), .token_key = key};
  std::vector<WatchScope> scopes;
  // Names that match no WatchScope are skipped rather than refused, and repeats are dropped: a
  // known scope, an unknown one and the first again leave a single entry.
  for (const auto& name : claims->scopes)
    if (auto scope = rec::enum_from_name<WatchScope>(name); scope && std::find(scopes.begin(), scopes.end(), *scope) == scopes.end())
      scopes.push_back(*scope);
  std::sort(scopes.begin(), scopes.end());
  // A route that needs no scope is open to any valid token. A missing scope leaves before the
  // success and last-use steps and is neither audited nor counted.
  if (auto needed = route_scope(route.kind); needed && std::find(scopes.begin(), scopes.end(), *needed) == scopes.end())
    co_return Out(std::pair{watch_unauthorized_reply(), std::optional(signing)});

  if (peer) record_auth_success(state.rate_limiter, {*peer});
  auto touched = co_await run_blocking(*services.blocking, [&] {
    return db::record_watch_token_use(*services.db, tid, Timestamp::from_unix_ms(received_ms));
  });
  // Recording the use is a side matter: when it fails the request is served all the same.
  if (!touched) kAuthLog.debug("watch api: last use not recorded", {log::kv("error", touched.error().to_string())});

  co_return Checked{.request = WatchRequest{.route = route,
                                           .token_id = tid,
                                           .scopes = std::move(scopes),
                                           .body = std::move(body_text),
                                           .received_ms = received_ms,
                                           .peer_address = peer},
                    .signing = std::move(signing)};
}

// Steps 20 to 24 after the checks: the permit, the route body, the log line and the signature.
asio::awaitable<WatchReply> serve_checked(const WatchServices& services, CheckOutcome checked) {
  if (auto* refusal = std::get_if<1>(&checked)) co_return sign_watch_reply(std::move(refusal->first), refusal->second);
  // Both names refer into checked, which is taken by value so that it lives in this coroutine's
  // frame while the route runs.
  auto& [request, signing] = std::get<0>(checked);
  if (request.route.kind == WatchRouteKind::Transcribe) {
    // The permit is stored in the request and so stays held while the route runs. Without one the
    // answer is a signed 429, and the route is not called.
    request.permit = take_transcription_permit(*services.auth);
    if (!request.permit) {
      auto busy = watch_json_reply(429, "busy", "busy, try again shortly");
      busy.retry_after = 5;
      co_return sign_watch_reply(std::move(busy), signing);
    }
  }
  auto reply = co_await serve_watch_route(services, request);
  // Only the first 8 characters of the token id are logged. Refusals and the busy answer have
  // returned before this line.
  kApiLog.info("watch api request", {log::kv("route", describe_route(request.route)),
                                      log::kv("token", std::string_view(request.token_id).substr(0, 8)),
                                      log::kv("status", reply.status)});
  co_return sign_watch_reply(std::move(reply), signing);
}

}  // namespace

bool is_valid_watch_nonce(std::string_view nonce) {
  // The limits apply to the decoded bytes: 16 bytes are 22 characters of unpadded base64url, 64
  // bytes are 86.
  auto bytes = base64::decode_url(nonce);
  return bytes && bytes->size() >= 16 && bytes->size() <= 64;
}

std::optional<std::int64_t> parse_watch_timestamp(std::string_view text) {
  // The sign counts towards the 16 characters, so at most 16 digits remain; they fit an int64 and
  // can be negated without overflow.
  if (text.empty() || text.size() > 16) return std::nullopt;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars does not accept a leading '+'. A lone
  // "-" or a second sign, as in "+-5", fails the digit test below.
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

WatchRequestFacts watch_request_facts(const server::Request& http) {
  WatchRequestFacts facts;
  if (auto host = request_host(http)) facts.host = std::string(*host);
  facts.path = std::string(http.path());
  facts.method = http.method;
  auto copy = [&](std::string_view name) -> std::optional<std::string> {
    auto value = visible_header(http, name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
  };
  facts.content_type = copy("content-type");
  // Looked up directly and not through visible_header, so an origin with unreadable bytes still
  // marks a browser.
  facts.from_browser = http.fields.get("origin").has_value();
  facts.capability = copy("x-wendro-watch-cap");
  facts.timestamp = copy("x-wendro-watch-ts");
  facts.nonce = copy("x-wendro-watch-nonce");
  facts.signature = copy("x-wendro-watch-sig");
  if (http.transport && http.transport->peer) facts.peer = *http.transport->peer;
  return facts;
}

asio::awaitable<server::Response> serve_watch_request(const WatchServices& services, const server::Request& http) {
  const std::int64_t received_ms = now_unix_ms();
  const WatchRequestFacts facts = watch_request_facts(http);
  // The server has read the whole body already; only its size is judged here.
  const WatchBodySource body = [&http](std::size_t limit) -> asio::awaitable<std::variant<std::string, WatchReply>> {
    using Out = std::variant<std::string, WatchReply>;
    // A body of exactly limit bytes passes.
    if (http.body.size() > limit) co_return Out(watch_json_reply(413, "payload_too_large", "the body is too large"));
    co_return Out(http.body);
  };
  auto checked = co_await check_request(services, facts, body, received_ms);
  auto reply = co_await serve_checked(services, std::move(checked));
  co_return watch_reply_response(http, std::move(reply));
}

std::optional<WatchReply> check_watch_method(std::string_view method) {
  if (method == "GET" || method == "POST") return std::nullopt;
  return watch_json_reply(405, "method_not_allowed", "wrong method for this route");
}

asio::awaitable<std::variant<std::string, WatchReply>> read_relayed_watch_body(const RelayFrameReader& read_frame,
                                                                              std::size_t limit) {
  using Out = std::variant<std::string, WatchReply>;
  // The relay's own cap holds even for a route that would allow more.
  const std::size_t max = std::min(limit, kMaxRelayedBody);
  auto frame = co_await read_frame(max);
  if (frame) co_return Out(std::move(*frame));
  if (frame.error().too_large) co_return Out(watch_json_reply(413, "payload_too_large", "the body is too large"));
  co_return Out(watch_json_reply(400, "bad_request", "the body could not be read"));
}

asio::awaitable<std::optional<WatchReply>> serve_relayed_watch_request(const WatchServices& services,
                                                                       const RelayFrameReader& read_frame,
                                                                       std::optional<audit::Peer> peer) {
  const std::int64_t received_ms = now_unix_ms();
  const std::size_t head_max = kMaxRelayedHead;
  auto head_frame = co_await read_frame(head_max);
  // No head, or one too large: the relay gives the exchange up and reports it.
  if (!head_frame) co_return std::nullopt;
  auto head = rec::read_text<WebRelayHttpRequest>(*head_frame);
  // This refusal and the 405 below return before any signing context exists, so they are unsigned.
  if (!head) co_return watch_json_reply(400, "bad_request", "malformed request head");
  if (auto refused = check_watch_method(head->method)) co_return std::move(*refused);

  WatchRequestFacts facts;
  facts.relayed = true;
  // "/a?b=1" becomes "/a"; without a '?' the whole path is kept. The signature check needs this
  // query-free form.
  facts.path = head->path.substr(0, head->path.find('?'));
  // check_watch_method has let only GET and POST through, so whatever is not GET is POST.
  facts.method = head->method == "GET" ? server::Method::get : server::Method::post;
  // Applies the rule of visible_header to relayed values, and moves them out of head, which must
  // not be read for them afterwards.
  auto visible = [](std::optional<std::string>& value) {
    if (value && !visible_text(*value)) value.reset();
    return std::move(value);
  };
  facts.content_type = visible(head->content_type);
  facts.capability = visible(head->capability);
  facts.timestamp = visible(head->timestamp);
  facts.nonce = visible(head->nonce);
  facts.signature = visible(head->signature);
  facts.peer = std::move(peer);
  // The body frame is read only when check_request asks for it; an earlier refusal leaves it
  // unread.
  const WatchBodySource body = [&read_frame](std::size_t limit) { return read_relayed_watch_body(read_frame, limit); };
  auto checked = co_await check_request(services, facts, body, received_ms);
  auto reply = co_await serve_checked(services, std::move(checked));
  co_return reply;
}

server::Handler watch_api_route(std::shared_ptr<const WatchServices> services) {
  // The lambda is itself a coroutine, and its captured services stay in the lambda object, not in
  // the coroutine's frame: the handler must outlive the requests it has started.
  return [services](const server::Request& request, const server::Params&) -> asio::awaitable<server::Response> {
    co_return co_await serve_watch_request(*services, request);
  };
}

}  // namespace wendro::daemon::watch_api
