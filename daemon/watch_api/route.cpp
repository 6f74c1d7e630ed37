#include "daemon/watch_api/route.hpp"

#include <unistd.h>

#include <array>
#include <climits>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "protocol/watch/watch_rules.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::watch_api {
namespace {

constexpr std::string_view kPrefix = "/api/watch/v1/";
// The suffix of the names a tailnet's MagicDNS gives its machines.
constexpr std::string_view kTailnetSuffix = ".ts.net";

struct RouteRow {
  WatchRouteKind kind;
  std::string_view name;
  server::Method method;
  std::optional<WatchScope> scope;
  std::size_t body_limit;
};

constexpr std::size_t kSmall = 65536, kRecording = 1048576;
using M = server::Method;
using S = WatchScope;
constexpr std::array<RouteRow, 10> kRoutes{{
    {WatchRouteKind::Health, "Health", M::get, std::nullopt, kSmall},
    {WatchRouteKind::Overview, "Overview", M::get, S::Read, kSmall},
    {WatchRouteKind::Pending, "Pending", M::get, S::Read, kSmall},
    {WatchRouteKind::Messages, "Messages", M::get, S::Read, kSmall},
    {WatchRouteKind::Approve, "Approve", M::post, S::Act, kSmall},
    {WatchRouteKind::Interrupt, "Interrupt", M::post, S::Act, kSmall},
    {WatchRouteKind::Message, "Message", M::post, S::Message, kSmall},
    {WatchRouteKind::Transcribe, "Transcribe", M::post, S::Message, kRecording},
    {WatchRouteKind::Screen, "Screen", M::get, S::Read, kSmall},
    {WatchRouteKind::TerminalInput, "TerminalInput", M::post, S::Terminal, kSmall},
}};

const RouteRow& row(WatchRouteKind kind) { return kRoutes[static_cast<std::size_t>(kind)]; }

WatchReply no_route() { return watch_json_reply(404, "not_found", "no such route"); }

std::vector<std::string_view> split(std::string_view rest) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto slash = rest.find('/', start);
    parts.push_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

std::optional<WatchRouteKind> action_of(std::string_view family, std::string_view action) {
  if (family == "agents") {
    if (action == "pending") return WatchRouteKind::Pending;
    if (action == "messages") return WatchRouteKind::Messages;
    if (action == "approve") return WatchRouteKind::Approve;
    if (action == "interrupt") return WatchRouteKind::Interrupt;
    if (action == "message") return WatchRouteKind::Message;
  } else if (action == "screen") {
    return WatchRouteKind::Screen;
  } else if (action == "input") {
    return WatchRouteKind::TerminalInput;
  }
  return std::nullopt;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string describe_route(const WatchRoute& route) {
  std::string text(row(route.kind).name);
  if (route.target) text += "(" + route.target->to_string() + ")";
  return text;
}

std::optional<WatchScope> route_scope(WatchRouteKind kind) { return row(kind).scope; }

std::size_t route_body_limit(WatchRouteKind kind) { return row(kind).body_limit; }

std::variant<WatchRoute, WatchReply> route_watch_request(server::Method method, std::string_view path) {
  if (!is_valid_watch_path(path)) return no_route();
  auto parts = split(path.substr(kPrefix.size()));
  WatchRoute route;
  if (parts.size() == 1) {
    if (parts[0] == "health")
      route.kind = WatchRouteKind::Health;
    else if (parts[0] == "overview")
      route.kind = WatchRouteKind::Overview;
    else if (parts[0] == "transcribe")
      route.kind = WatchRouteKind::Transcribe;
    else
      return no_route();
  } else if (parts.size() == 3 && (parts[0] == "agents" || parts[0] == "terminals")) {
    auto id = Uuid::parse(parts[1]);
    if (!id) return watch_json_reply(400, "bad_request", parts[0] == "agents" ? "invalid agent id" : "invalid terminal id");
    auto kind = action_of(parts[0], parts[2]);
    if (!kind) return no_route();
    route.kind = *kind;
    route.target = *id;
  } else {
    return no_route();
  }
  if (method != row(route.kind).method) return watch_json_reply(405, "method_not_allowed", "wrong method for this route");
  return route;
}

bool watch_content_type_ok(WatchRouteKind kind, std::optional<std::string_view> content_type) {
  const bool json = kind == WatchRouteKind::Approve || kind == WatchRouteKind::Message ||
                    kind == WatchRouteKind::TerminalInput;
  if (!json && kind != WatchRouteKind::Transcribe) return true;
  if (!content_type) return false;
  auto value = content_type->substr(0, content_type->find(';'));
  std::string type = text::ascii_lower(text::trim_space(value));
  if (json) return type == "application/json";
  return type == "audio/ogg" || type == "audio/opus";
}

WatchReply content_type_refusal(WatchRouteKind kind) {
  return watch_json_reply(415, "unsupported_media_type",
                          kind == WatchRouteKind::Transcribe ? "send audio/ogg" : "send application/json");
}

std::vector<std::string> watch_machine_names() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (gethostname(name.data(), name.size()) != 0) return {};
  name.back() = '\0';
  std::string own(name.data());
  if (own.empty()) return {};
  return {text::ascii_lower(own)};
}

bool watch_host_allowed(std::optional<std::string_view> host, const std::vector<std::string>& machine_names) {
  if (!host || host->empty()) return false;
  std::string_view h = *host;
  if (h.front() == '[') {
    auto close = h.find(']');
    if (close == std::string_view::npos) return false;
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address_v6(std::string(h.substr(1, close - 1)), ec);
    auto after = h.substr(close + 1);
    return !ec && (after.empty() || (after.front() == ':' && all_digits(after.substr(1))));
  }
  if (auto colon = h.rfind(':'); colon != std::string_view::npos && all_digits(h.substr(colon + 1)))
    h = h.substr(0, colon);
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  if (h.empty()) return false;
  std::string name = text::ascii_lower(h);
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v4(name, ec);
  if (!ec) return true;
  if (name == "localhost") return true;
  if (name.size() > kTailnetSuffix.size() && name.ends_with(kTailnetSuffix)) return true;
  for (const auto& own : machine_names) {
    if (own.empty()) continue;
    if (name == own || name == own + ".local") return true;
  }
  return false;
}

}  // namespace wendro::daemon::watch_api
