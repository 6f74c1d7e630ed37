#pragma once
// Which watch route a request names, what the route needs before its body runs (scope, content
// type, body limit), and the host check that keeps the API to names of this machine.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/server/http/message.hpp"
#include "daemon/watch_api/reply.hpp"
#include "protocol/watch/watch_token.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::watch_api {

enum class WatchRouteKind : std::uint8_t {
  Health, Overview, Pending, Messages, Approve, Interrupt, Message, Transcribe, Screen, TerminalInput
};

struct WatchRoute {
  WatchRouteKind kind = WatchRouteKind::Health;
  std::optional<Uuid> target;  // the agent or terminal the route names
};

// "Pending(1b4e...)": the variant name, and the target id when the route has one.
std::string describe_route(const WatchRoute& route);
std::optional<WatchScope> route_scope(WatchRouteKind kind);
std::size_t route_body_limit(WatchRouteKind kind);

// The route, or the 404 / 400 / 405 refusal. The path is matched before the method.
std::variant<WatchRoute, WatchReply> route_watch_request(server::Method method, std::string_view path);

bool watch_content_type_ok(WatchRouteKind kind, std::optional<std::string_view> content_type);
// The 415 refusal of a route whose content type is wrong.
WatchReply content_type_refusal(WatchRouteKind kind);

// This machine's host name as the system reports it; empty when it cannot be read.
std::vector<std::string> watch_machine_names();
// A bracketed IPv6 literal, an IPv4 literal, "localhost", a tailnet name, or this machine's
// name bare or under ".local"; a port and trailing dots are ignored. No host is refused.
bool watch_host_allowed(std::optional<std::string_view> host, const std::vector<std::string>& machine_names);

}  // namespace wendro::daemon::watch_api
