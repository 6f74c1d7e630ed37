#include "daemon/server/dispatch/forward/place_routing.hpp"

namespace wendro::daemon::server {

bool place_needs_router(ServeRule place) {
  switch (place) {
    case ServeRule::session:
    case ServeRule::agent:
    case ServeRule::account:
    case ServeRule::merged:
    case ServeRule::node:
    case ServeRule::gitlab:
      return true;
    // Served where they arrive: no cluster branch, refused, or answered by the dispatcher.
    case ServeRule::local:
    case ServeRule::handshake:
    case ServeRule::internal:
    case ServeRule::connection:
    // The dispatcher forwards by the named node (workspace_node, config_node); the kind's own
    // handler hands it on (handoff, notes_node, report_node, member_files, plugin_run, the
    // project's node, factory); the connection's stream and input tasks reach the session's owner.
    case ServeRule::session_stream:
    case ServeRule::project:
    case ServeRule::factory:
    case ServeRule::handoff:
    case ServeRule::workspace_node:
    case ServeRule::config_node:
    case ServeRule::notes_node:
    case ServeRule::report_node:
    case ServeRule::member_files:
    case ServeRule::plugin_run:
      return false;
  }
  return false;
}

std::shared_ptr<HandlerTable> route_by_place(const HandlerTable& table, const PlaceRouting& routing) {
  auto routed = std::make_shared<HandlerTable>();
  for (const auto& [kind, handler] : routing.replacing) routed->add(kind, handler);
  for (ClientMessageKind kind : table.served()) {
    if (routing.replacing.contains(kind)) continue;
    RequestHandler local = *table.find(kind);
    auto router = routing.routers.find(serve_place(kind));
    if (router == routing.routers.end()) {
      routed->add(kind, std::move(local));
      continue;
    }
    routed->add(kind, router->second(kind, std::move(local)));
  }
  return routed;
}

std::vector<ClientMessageKind> kinds_without_route(const HandlerTable& table, const PlaceRouting& routing) {
  std::vector<ClientMessageKind> missing;
  for (ClientMessageKind kind : table.served()) {
    const ServeRule place = serve_place(kind);
    if (!place_needs_router(place) || routing.replacing.contains(kind) || routing.routers.contains(place)) continue;
    missing.push_back(kind);
  }
  return missing;
}

}  // namespace wendro::daemon::server
