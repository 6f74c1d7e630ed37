#pragma once
// Session requests go to the node that runs the session. A session's process lives on one node,
// its owner; the others hold a mirror of its record. The handlers that act on the live process
// (input, resize, kill, history, restart, activity, saved files, renames and tags) are served
// here only when this node owns the session, no owner is recorded, or there is no cluster;
// otherwise the request is carried to the owner and its replies are the answer.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/forward/place_routing.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::daemon::server {

inline constexpr std::chrono::seconds kSessionForwardTimeout{10};
inline constexpr std::chrono::seconds kProbeTimeout{10};
inline constexpr std::chrono::seconds kProbeBudget{30};
inline constexpr int kOwnerLookups = 5;
inline constexpr std::chrono::milliseconds kOwnerLookupPause{100};

struct SessionRouting {
  std::shared_ptr<PeerForwarder> cluster;  // null: a standalone node, everything is served here
  // Moves the staged uploads a request names onto the node that will serve it; empty: none move.
  std::function<boost::asio::awaitable<Result<void>>(const Uuid& node, const ClientMessage& request)> relay_uploads;
};

// The session a routed request acts on; none for a kind that is not routed to the owner.
std::optional<Uuid> routed_session_id(const ClientMessage& request);

// None: serve the request here. Otherwise the whole answer for the client.
boost::asio::awaitable<std::optional<std::vector<ServerMessage>>> forward_to_session_owner(const SessionRouting& routing,
                                                                                         const ClientMessage& request,
                                                                                         const Uuid& session_id);

// Gives the replicated state a moment (five lookups, 100 ms apart) to learn the owner of a
// session created a moment ago on another node.
boost::asio::awaitable<void> wait_for_session_owner(PeerForwarder* cluster, const Uuid& session_id);

// Whether a reply list turns the session down: `session_unknown`, `session_lost`, `error`, or a
// resize result that found no session or failed.
bool replies_refuse_session(const std::vector<ServerMessage>& replies);

// For a session without a recorded owner: offers the request to every linked peer in turn
// (10 s each, within 30 s). The first acceptance, else the first refusal, else none.
boost::asio::awaitable<std::optional<std::vector<ServerMessage>>> probe_peers_for_session_owner(
    PeerForwarder* cluster, const ClientMessage& request, const Uuid& session_id);

// A client's kill: after the owner wait, carried to the recorded owner. An owner that cannot be
// reached, or no owner anywhere (every peer refuses the probe), leaves the kill to this node
// (none: kill locally); with no owner recorded here the peers are probed first, so that a mirror
// is never ended here while the session lives on its node.
boost::asio::awaitable<std::optional<std::vector<ServerMessage>>> route_kill_session(const SessionRouting& routing,
                                                                                   const ClientMessage& request,
                                                                                   const Uuid& session_id);

// The router of the session place: a request for a session another node owns is carried there
// (`route_kill_session` for a kill), anything else is served by the local handler.
PlaceRouter session_place_router(SessionRouting routing);

// A copy of `table` whose routed session kinds ask `forward_to_session_owner` first; the kinds
// of `replacing` get the handler given there instead (a kind the table does not serve too).
std::shared_ptr<HandlerTable> route_session_handlers(const HandlerTable& table, SessionRouting routing,
                                                     std::map<ClientMessageKind, RequestHandler> replacing = {});

}  // namespace wendro::daemon::server
