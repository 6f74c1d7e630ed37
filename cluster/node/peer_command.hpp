#pragma once
// A peer command: this node asks one peer to act on itself (set up TLS, switch its tunnel,
// update itself) and waits for that peer's acknowledgement. Acknowledgements carry no request
// id, so a target has at most one command of a kind waiting; a second is refused at once.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "cluster/node/pending.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "util/error.hpp"

namespace wendro::cluster {

class ClusterNode;

inline constexpr std::chrono::seconds kEnableTlsAckWait{60};
inline constexpr std::chrono::seconds kTunnelToggleAckWait{15};
inline constexpr std::chrono::seconds kSelfUpdateAckWait{360};

// The acknowledgement kind a command message waits for; none for other kinds.
std::optional<AckKind> ack_kind_of(PeerMessageKind kind);

// Sends the command to `target` and waits up to `timeout` (from the moment it was queued)
// for the acknowledgement's (ok, message). Fails when a command of the kind already waits for
// the target, the send fails, the link drops first, or the time runs out.
boost::asio::awaitable<Result<AckReply>> run_peer_command(std::shared_ptr<ClusterNode> node, Uuid target,
                                                          PeerMessage command, std::chrono::steady_clock::duration timeout);

}  // namespace wendro::cluster
