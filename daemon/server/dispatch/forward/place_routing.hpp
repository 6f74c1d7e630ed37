#pragma once
// The one place where a client request is sent to the node that serves it. The kind table's
// serve column names each kind's place; a router per place wraps the kind's local handler into
// the handler a client connection calls (it forwards, or serves here), and a kind whose place
// is served by a whole replacing handler (the merged lists, the forge accounts) gets that one.
// Requests a peer forwarded here keep the unrouted table: they are served where they arrive.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/routing.hpp"

namespace wendro::daemon::server {

// Wraps the local handler of `kind` into its routed handler.
using PlaceRouter = std::function<RequestHandler(ClientMessageKind kind, RequestHandler local)>;

struct PlaceRouting {
  std::map<ServeRule, PlaceRouter> routers;
  // Whole handlers for kinds whose place needs more than a forward (a merged list, an
  // account's node); they win over the router of their place.
  std::map<ClientMessageKind, RequestHandler> replacing;
};

// Whether requests of the place are routed by the table (a router or a replacing handler), or
// answered where they arrive: local, the refusals and the connection kinds, and the places the
// dispatcher, the kind's own handler or the connection's stream task serves (the handoff,
// plugin runs, the project's node, the session streams).
bool place_needs_router(ServeRule place);

// A copy of `table` whose kinds go through their place's router; the replacing handlers are
// added for their kinds (a kind the table does not serve too).
std::shared_ptr<HandlerTable> route_by_place(const HandlerTable& table, const PlaceRouting& routing);

// The kinds `table` serves whose place needs a router and that got neither a router nor a
// replacing handler: a kind added to the table without its route.
std::vector<ClientMessageKind> kinds_without_route(const HandlerTable& table, const PlaceRouting& routing);

}  // namespace wendro::daemon::server
