/*
 * Matches each client request to the first fitting row of a fixed route table and applies that
 * row's rules before its handler runs. The plaintext check comes first, then the preflight answer,
 * the method, the browser origin and last the handler; CORS headers and the trimming for HEAD are
 * applied to the result. body_limit and refusal work from the request head alone, for a caller
 * that has yet to read the body.
 */
#include "daemon/server/http/routes/router.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/server/ws/conn_transport.hpp"
#include "daemon/server/http/routes/core_routes.hpp"
#include "daemon/server/http/tls/plaintext_refusal.hpp"
#include "daemon/core/warn_throttle.hpp"

namespace wendro::daemon::server {
namespace {

const Log& origin_log() {
  static const Log log("wendro_daemon::origin");
  return log;
}

// kAny has every bit set, so a test for kPost alone, as in body_limit, holds for it too.
enum MethodSet : unsigned { kGet = 1, kPost = 2, kAny = 0xFF };

// The body a route that takes one may carry.
constexpr std::size_t kBodyLimit = 1024 * 1024;
// As much of a refused origin as its warning shows.
constexpr std::size_t kLoggedOriginBytes = 256;

// "/clients/{kind}/{platform}" and "/api/watch/v1/{*rest}" style patterns.
bool match(std::string_view pattern, std::string_view path, Params& params) {
  // A failed match can leave captures behind, so each attempt starts clean.
  // "/clients/{kind}/{platform}" against "/clients/a/b" yields "a" and "b".
  params.clear();
  while (true) {
    // Both must run out together: "/health/" does not match "/health".
    if (pattern.empty() || path.empty()) return pattern.empty() && path.empty();
    if (pattern.front() != '/' || path.front() != '/') return false;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
    auto pseg = pattern.substr(0, pattern.find('/'));
    // Takes the whole remainder, slashes included, and it may be empty: "/api/watch/v1/" matches
    // with "", while "/api/watch/v1" does not match.
    if (pseg.starts_with("{*")) {
      params.emplace_back(path);
      return true;
    }
    auto seg = path.substr(0, path.find('/'));
    if (pseg.starts_with('{')) {
      // A named parameter needs at least one character.
      if (seg.empty()) return false;
      params.emplace_back(seg);
    } else if (pseg != seg) {
      return false;
    }
    pattern.remove_prefix(pseg.size());
    path.remove_prefix(seg.size());
  }
}

}  // namespace

// The table in build_client_router fills these by position, so reordering the three flags would
// swap their meaning without a compile error.
struct Router::Route {
  std::string pattern;
  unsigned methods;
  bool guarded;
  bool cors;
  bool credential;  // carries credentials: never over plaintext from a network that is not allowed
  Handler handler;
};

namespace {

void add_cors(Response& res, const Request& req, const AllowedOrigins& origins) {
  // Beside any Vary the route set itself.
  res.fields.add("Vary", "origin, access-control-request-method, access-control-request-headers");
  // A refused origin gets no allow header, which makes the browser withhold the response from the
  // page.
  auto origin = req.fields.get("Origin");
  if (origin && is_allowed_origin(origins, *origin)) res.fields.set("Access-Control-Allow-Origin", std::string(*origin));
}

bool method_allowed(unsigned methods, Method method) {
  if (methods == kAny) return true;
  // HEAD runs the GET handler; handle() drops the body afterwards.
  if ((methods & kGet) && (method == Method::get || method == Method::head)) return true;
  return (methods & kPost) && method == Method::post;
}

}  // namespace

boost::asio::awaitable<Response> Router::handle(const Request& req) const {
  static const Log log("wendro_daemon::server");
  const std::string_view path = req.path();
  // The credential check below reads the transport, so a request without one is stopped before any
  // route is looked at.
  if (!req.transport) {
    log.error("client request without a transport classification - refusing");
    co_return Response::empty(req, status::internal_server_error);
  }
  const RouterState& state = *state_;
  Params params;
  for (const auto& route : *routes_) {
    if (!match(route.pattern, path, params)) continue;
    // Comes before the preflight and method checks, so over such a connection even an OPTIONS or a
    // wrong method gets this 403.
    if (route.credential && !req.transport->credential_routes_allowed()) {
      refusals_->warn(log, "refusing a credential route over unencrypted HTTP from a network that is not allowed",
                      kv("peer", req.transport->peer ? req.transport->peer->to_string() : std::string("unknown")),
                      kv("path", path));
      co_return Response::text(req, status::forbidden, "text/plain; charset=utf-8",
                               plaintext_refusal_notice(req.transport->peer));
    }
    if (route.cors && req.method == Method::options) {
      // Every OPTIONS on a CORS route is a preflight, answered here.
      auto res = Response::empty(req, status::ok);
      res.fields.set("Access-Control-Allow-Methods", "GET");
      res.fields.set("Access-Control-Allow-Headers", "authorization");
      add_cors(res, req, *state.origins);
      co_return res;
    }
    Response res;
    // The first matching pattern decides: a wrong method ends in 405 and later rows are not tried.
    // kAny rows never get here, so Allow needs only two forms.
    if (!method_allowed(route.methods, req.method)) {
      res = Response::empty(req, status::method_not_allowed);
      res.fields.set("Allow", (route.methods & kGet) ? "GET,HEAD" : "POST");
    } else if (route.guarded && check_request_origin(*state.origins, req.fields)) {
      // The client chooses the length of this value, so the log takes at most 256 bytes of it.
      auto origin = req.fields.get("Origin").value_or("").substr(0, kLoggedOriginBytes);
      refusals_->warn(origin_log(), "refusing a request from a browser origin that is not allowed", kv("origin", origin),
                      kv("path", path.empty() ? std::string_view("/") : path));
      // check_request_origin returns a status only on refusal, so a filled optional means refuse.
      res = Response::empty(req, status::forbidden);
    } else if (!route.handler) {
      res = Response::empty(req, status::not_found);
    } else {
      res = co_await route.handler(req, params);
    }
    // Applied to refusals as well, so that a page from an allowed origin can read a 405 or 404.
    if (route.cors) add_cors(res, req, *state.origins);
    // The length is taken before the body is cleared, so that HEAD can report what GET would send;
    // a streamed body has no length known here.
    if (req.method == Method::head) {
      res.head_length = res.stream ? std::nullopt : std::optional<std::size_t>(res.body.size());
      res.body.clear();
    }
    co_return res;
  }
  co_return Response::empty(req, status::not_found);
}

namespace {
constexpr std::string_view kWatchApiPrefix = "/api/watch/v1/";
}  // namespace

std::optional<Response> Router::refusal(const Request& head, unsigned status) const {
  // Any other status or path falls back to the caller's bare answer.
  if (status != status::payload_too_large || !head.path().starts_with(kWatchApiPrefix)) return std::nullopt;
  return Response::text(head, status, "application/json",
                        R"({"error":"payload_too_large","message":"the body is too large"})");
}

std::size_t Router::body_limit(const Request& head) const {
  // Only the routes that take POST, or any method, read a body; GET and HEAD never carry one.
  if (head.method == Method::get || head.method == Method::head) return 0;
  Params params;
  // Uses the same table and order as handle(), so the limit belongs to the route that will serve
  // the request. An unknown path gets 0.
  for (const auto& route : *routes_)
    if (match(route.pattern, head.path(), params)) return route.methods & kPost ? kBodyLimit : 0;
  return 0;
}

Router build_client_router(RouterState state, RouteHandlers h) {
  // The state is shared and const from here on; copies of the router point to the same state,
  // table and warning throttle.
  auto shared = std::make_shared<const RouterState>(std::move(state));
  Handler ws = h.ws ? h.ws : ws_stand_in_route(*shared);

  Router r;
  r.state_ = shared;
  r.refusals_ = std::make_shared<WarnThrottle>();
  // Columns: pattern, methods, guarded, cors, credential, handler. An empty handler keeps its row,
  // so its method and origin checks still run before the 404.
  r.routes_ = std::make_shared<const std::vector<Router::Route>>(std::vector<Router::Route>{
      {"/identify", kGet, false, true, false, identify_route(*shared)},
      {"/notifications", kGet, true, true, true, h.notifications},
      {"/ws", kGet, true, false, true, ws},
      {"/health", kGet, false, false, false, health_route()},
      {"/metrics", kGet, true, false, true, h.metrics},
      {"/clients/{kind}/{platform}", kGet, true, false, true, h.client_download},
      {"/plugin/azure-devops", kPost, false, false, false, h.azure_devops_plugin},
      {"/api/watch/v1/{*rest}", kAny, false, false, true, h.watch_api},
  });
  return r;
}

}  // namespace wendro::daemon::server
