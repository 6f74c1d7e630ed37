#pragma once
// In cluster mode, client requests reach the node that owns what they name: file and history
// requests carry the cluster's forwarder, session requests are routed to their session's
// owner, and the handlers serve what peers forward here. Standalone, nothing changes.

#include <map>
#include <memory>

#include "daemon/server/dispatch/dispatch.hpp"
#include "daemon/startup/requests/handlers.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon::agent {
struct AgentRouting;
}

namespace wendro::daemon {

// Before the handlers are built: the requests that forward by themselves get the forwarder.
// None standalone.
std::shared_ptr<server::PeerForwarder> give_requests_the_cluster(const ServerState& state, RequestHandlerDeps& deps);

// After: the dispatcher's forwarder, the session routing over `handlers` (the table clients
// reach) and the forwarded-request slot filled with the unrouted `handlers`.
std::shared_ptr<server::HandlerTable> route_requests_through_cluster(const ServerState& state,
                                                                     std::shared_ptr<server::PeerForwarder> forwarder,
                                                                     std::shared_ptr<server::HandlerTable> handlers,
                                                                     server::DispatchServices& dispatch,
                                                                     std::map<ClientMessageKind, server::RequestHandler> forwarded_here = {});

// Its last step (daemon/startup/cluster/forwarded.cpp): the forwarded-request slot filled with the
// unrouted `handlers`, the agent kinds served here, `forwarded_here` and the peers' own kinds.
void serve_forwarded_requests(const ServerState& state, const server::HandlerTable& handlers,
                              const std::shared_ptr<const agent::AgentRouting>& agents_routing,
                              std::map<ClientMessageKind, server::RequestHandler> forwarded_here);

}  // namespace wendro::daemon
