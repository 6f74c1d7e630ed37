#pragma once
// Where a claim is decided: on the node that runs the session's process. A client's claim for a
// session another node runs is carried there; while no owner is known (a session made a moment
// ago elsewhere, a mirror whose owner was not announced yet) it is tried again a few times, and
// at last offered to the linked peers. A claim forwarded here by a peer is decided once, here.

#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/session_control/claims.hpp"
#include "daemon/session_control/control_services.hpp"

namespace wendro::daemon::session_control {

inline constexpr int kClaimAttemptsInCluster = 5;
inline constexpr std::chrono::milliseconds kClaimRetryPause{200};

// The claim replies (before `shape_claim_replies`): the owner's or a probed peer's answer, or
// this node's decision; when no attempt found the session, `error` "failed to claim session: "
// and what the last attempt met.
boost::asio::awaitable<std::vector<ServerMessage>> route_client_claim(const ControlServices& services, ClaimRequest request);

// A peer's forwarded claim: `session_unknown` when the session has no live process here, else
// this node's decision.
std::vector<ServerMessage> serve_forwarded_claim(SessionManager& sessions, const ClaimRequest& request);

}  // namespace wendro::daemon::session_control
