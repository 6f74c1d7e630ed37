#pragma once
// Session claims: any number of connections watch a session, but only the one holding its
// claim types into it and sizes its terminal. A forced claim (an explicit take-over) always
// wins and holds for 60 s; an automatic claim wins over a free claim, the requester's own, one
// held by an earlier connection of the requester, or an orphaned one (its lease has run out),
// and a new holder holds for 15 s. Accepted input moves the lease on (terminal_input.hpp).
//
// Every session is decided here: this node runs each session it knows.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "daemon/session/session_manager.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::session_control {

inline constexpr auto kForcedClaimLease = std::chrono::seconds(60);
inline constexpr auto kAutomaticClaimLease = std::chrono::seconds(15);

struct ClaimRequest {
  Uuid session_id;
  std::optional<std::string> client_name;
  std::string connection_id;  // becomes the claim id
  std::vector<std::string> reclaim_connection_ids;
  bool force = false;
  std::optional<ClientIdentity> holder;
};

struct ClaimDecision {
  bool granted = false;
  SessionInfo info;  // after the decision: names the holder either way
};

// Decided under the session's lock at `now`; a grant publishes the claim event (and the
// cluster update when there is a cluster). Error: "session not found: <id>".
Result<ClaimDecision> decide_claim(SessionManager& sessions, const ClaimRequest& request,
                                   std::chrono::steady_clock::time_point now);

// The replies: `session_updated` naming the holder after the decision, or `error`
// "failed to claim session: session not found: <id>".
std::vector<ServerMessage> claim_session(SessionManager& sessions, const ClaimRequest& request);

// What the claiming connection is sent: the claim's replies, `error` aside, then one
// `claim_result` for the session. Other clients are told of session updates too, so this last
// reply is the only one a client can take as its own claim's answer. It is granted when the
// last `session_updated` of the session names `connection_id`; without one it is refused with
// the last error, else "session <id> not found" from a `session_unknown`, else "the session
// owner did not answer".
std::vector<ServerMessage> shape_claim_replies(const Uuid& session_id, const std::string& connection_id,
                                               std::vector<ServerMessage> replies);

}  // namespace wendro::daemon::session_control
