#pragma once
// The router of the named-node place: a request whose `node_id` names another node of the
// cluster is carried there and that node's replies are the answer; one that names no node, or
// this one, is served here. A kind whose family answers in shapes of its own (a failure as the
// kind's own reply, a longer time on its node, the request sent without its `node_id`) says so
// in its carry; every other kind is carried as the list forwarder carries a request.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/forward/place_routing.hpp"

namespace wendro::daemon::server {

// How one kind travels to the node it names and how its answer comes back.
struct NodeCarry {
  // The time the named node may take (raised for requests that move uploads).
  std::chrono::seconds timeout = kForwardTimeout;
  // The answer is the node's last reply alone; none is the failure "peer returned no message".
  // The texts are then "failed to reach peer node: {}" and "invalid response from peer: {}";
  // else `unreachable` and "invalid response from peer node".
  bool single_reply = false;
  std::string unreachable = "failed to reach target node: ";
  // A `node_id` that is not a UUID is served here rather than refused (the kind takes any text).
  bool any_text_is_here = false;
  // The request as the named node is sent it; empty: unchanged.
  std::function<ClientMessage(ClientMessage)> outgoing;
  // The node's replies as the client gets them; empty: unchanged.
  std::function<std::vector<ServerMessage>(const ClientMessage& asked, std::vector<ServerMessage>)> incoming;
  // A failure (the node unreachable, its answer unreadable or empty, a `node_id` that is not a
  // UUID) as the kind's own reply; empty: one `error` reply.
  std::function<std::vector<ServerMessage>(const ClientMessage& asked, std::string failure)> refusal;
};

// The single-reply carry whose every failure is one reply `refuse` makes from the text.
NodeCarry single_reply_carry(std::function<ServerMessage(const ClientMessage& asked, std::string failure)> refuse,
                             std::chrono::seconds timeout = kForwardTimeout);

struct NodeRouting {
  std::shared_ptr<PeerForwarder> cluster;  // null: a standalone node, everything is served here
  std::map<ClientMessageKind, NodeCarry> carries;
};

// Where a request of the place is served: here (none), or the node it names; a `node_id` that
// is not a UUID text is refused with "invalid node_id: expected a UUID".
Result<std::optional<Uuid>> named_other_node(const PeerForwarder* cluster, const ClientMessage& request);

// The request carried to `node` as `carry` says; never fails (each failure is the carry's reply).
boost::asio::awaitable<std::vector<ServerMessage>> carry_to_node(PeerForwarder& cluster, const NodeCarry& carry,
                                                                 ClientMessage request, Uuid node);

PlaceRouter node_place_router(NodeRouting routing);

}  // namespace wendro::daemon::server
