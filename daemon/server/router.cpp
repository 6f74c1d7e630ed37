#include "daemon/server/router.hpp"

#include <unistd.h>

#include <boost/beast/http/field.hpp>

#include "daemon/core/logging.hpp"
#include "util/version.hpp"

namespace wendro::daemon::server {
namespace {

const Log& origin_log() {
  static const Log log("wendro_daemon::origin");
  return log;
}
const Log& server_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

Response empty_response(const Request& req, http::status status) {
  Response res{status, req.version()};
  res.keep_alive(req.keep_alive());
  res.content_length(0);
  return res;
}

Response text_response(const Request& req, http::status status, std::string_view type, std::string body) {
  Response res{status, req.version()};
  res.keep_alive(req.keep_alive());
  res.set(http::field::content_type, type);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 0x2;
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
}

enum Method : unsigned { kGet = 1, kPost = 2, kAny = 0xFF };

std::string_view target_path(const Request& req) {
  std::string_view target(req.target().data(), req.target().size());
  return target.substr(0, target.find('?'));
}

// "/clients/{kind}/{platform}" and "/api/watch/v1/{*rest}" style patterns.
bool match(std::string_view pattern, std::string_view path, std::vector<std::string>& params) {
  params.clear();
  while (true) {
    if (pattern.empty() || path.empty()) return pattern.empty() && path.empty();
    if (pattern.front() != '/' || path.front() != '/') return false;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
    auto pseg = pattern.substr(0, pattern.find('/'));
    if (pseg.starts_with("{*")) {
      params.emplace_back(path);
      return true;
    }
    auto seg = path.substr(0, path.find('/'));
    if (pseg.starts_with('{')) {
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

struct Router::Route {
  std::string pattern;
  unsigned methods;
  bool guarded;
  bool cors;
  Handler handler;
};

namespace {

void add_cors(Response& res, const Request& req, const AllowedOrigins& origins) {
  // Beside any Vary the route set itself.
  res.insert(http::field::vary, "origin, access-control-request-method, access-control-request-headers");
  auto origin = req.find(http::field::origin);
  if (origin != req.end() && is_allowed_origin(origins, std::string_view(origin->value().data(), origin->value().size())))
    res.set(http::field::access_control_allow_origin, origin->value());
}

Response dispatch(const Request& req, std::string_view path, const std::vector<Router::Route>& routes,
                  const RouterState& state) {
  std::vector<std::string> params;
  for (const auto& route : routes) {
    if (!match(route.pattern, path, params)) continue;
    if (route.cors && req.method() == http::verb::options) {
      // Every OPTIONS on a CORS route is a preflight, answered here.
      auto res = empty_response(req, http::status::ok);
      res.set(http::field::access_control_allow_methods, "GET");
      res.set(http::field::access_control_allow_headers, "authorization");
      add_cors(res, req, *state.origins);
      return res;
    }
    bool head = req.method() == http::verb::head;
    bool allowed = route.methods == kAny || ((route.methods & kGet) && (req.method() == http::verb::get || head)) ||
                   ((route.methods & kPost) && req.method() == http::verb::post);
    Response res;
    if (!allowed) {
      res = empty_response(req, http::status::method_not_allowed);
      res.set(http::field::allow, (route.methods & kGet) ? "GET,HEAD" : "POST");
    } else if (route.guarded && check_request_origin(*state.origins, req)) {
      auto origin = req.find(http::field::origin);
      std::string value(origin->value());
      origin_log().warn("refusing a request from a browser origin that is not allowed",
                        {kv("origin", value), kv("path", path.empty() ? std::string_view("/") : path)});
      res = empty_response(req, http::status::forbidden);
    } else if (!route.handler) {
      res = empty_response(req, http::status::not_found);
    } else {
      res = route.handler(req, params);
    }
    if (route.cors) add_cors(res, req, *state.origins);
    if (head) {
      auto length = res.body().size();
      res.body().clear();
      res.content_length(length);
    }
    return res;
  }
  return empty_response(req, http::status::not_found);
}

}  // namespace

Response Router::handle(const Request& req) const {
  // The transport classification layer sits outside this router once the client port speaks
  // TLS; on the plaintext loopback listener every request is local.
  return dispatch(req, target_path(req), *routes_, *state_);
}

std::optional<std::string> machine_host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
  return sanitize_utf8(buf);
}

Router build_client_router(RouterState state, RouteHandlers h) {
  auto shared = std::make_shared<const RouterState>(std::move(state));
  const RouterState* st = shared.get();

  Handler health = [](const Request& req, const std::vector<std::string>&) {
    return text_response(req, http::status::ok, "text/plain; charset=utf-8", "ok");
  };
  Handler identify = [st](const Request& req, const std::vector<std::string>&) {
    auto name = st->display_name ? st->display_name() : std::nullopt;
    if (!name) name = machine_host_name();
    std::string body = "{\"identity\":";
    append_json_string(body, st->identity_hex);
    body += ",\"name\":";
    if (name) append_json_string(body, *name);
    else body += "null";
    body += ",\"version\":";
    append_json_string(body, kVersion);
    body += '}';
    return text_response(req, http::status::ok, "application/json", std::move(body));
  };
  Handler ws = h.ws ? h.ws : Handler([st](const Request& req, const std::vector<std::string>&) {
    if (st->draining && st->draining->load()) {
      server_log().info("rejecting new connection - daemon is draining");
      return empty_response(req, http::status::service_unavailable);
    }
    return empty_response(req, http::status::not_implemented);
  });

  Router r;
  r.state_ = shared;
  r.routes_ = std::make_shared<const std::vector<Router::Route>>(std::vector<Router::Route>{
      {"/identify", kGet, false, true, identify},
      {"/notifications", kGet, true, true, h.notifications},
      {"/ws", kGet, true, false, ws},
      {"/health", kGet, false, false, health},
      {"/metrics", kGet, true, false, h.metrics},
      {"/clients/{kind}/{platform}", kGet, true, false, h.client_download},
      {"/plugin/azure-devops", kPost, false, false, h.azure_devops_plugin},
      {"/api/watch/v1/{*rest}", kAny, false, false, h.watch_api},
  });
  return r;
}

}  // namespace wendro::daemon::server
