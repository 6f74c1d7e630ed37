#pragma once
// A peer command: this node asks one peer to act on itself (set up TLS, switch its tunnel,
// update itself) and waits for that peer's acknowledgement. Acknowledgements carry no request
// id, so a target has at most one command of a kind waiting; a second is refused at once.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cluster/node/forward/pending.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "util/error.hpp"

namespace wendro::cluster {

class ClusterNode;

inline constexpr std::chrono::seconds kEnableTlsAckWait{60};
inline constexpr std::chrono::seconds kTunnelToggleAckWait{15};
inline constexpr std::chrono::seconds kSelfUpdateAckWait{360};
inline constexpr std::chrono::seconds kTokenHandOverWait{15};

// The acknowledgement kind a command message waits for; none for other kinds.
std::optional<AckKind> ack_kind_of(PeerMessageKind kind);

// Sends the command to `target` and waits up to `timeout` (from the moment it was queued)
// for the acknowledgement's (ok, message). Fails when a command of the kind already waits for
// the target (`in_progress`, when given, is then set), the send fails, the link drops first,
// or the time runs out.
boost::asio::awaitable<Result<AckReply>> run_peer_command(std::shared_ptr<ClusterNode> node, Uuid target,
                                                          PeerMessage command, std::chrono::steady_clock::duration timeout,
                                                          bool* in_progress = nullptr);

// Offers a new cluster token to one peer and waits up to 15 s for its acknowledgement (which
// may be a refusal). Fails with "a token rotation for <peer> is already in progress", the
// send's error, "peer disconnected before it took the new token" or "peer did not take the
// new token within 15s".
boost::asio::awaitable<Result<AckReply>> hand_over_token(std::shared_ptr<ClusterNode> node, Uuid peer, std::string token,
                                                         std::int64_t rotated_at);

// This node's own self-update: its message, its error, or none when an update already
// running here will give the answer.
using LocalSelfUpdate = std::function<boost::asio::awaitable<std::optional<Result<std::string>>>()>;

// The cluster half of relaying a self-update to `target_node_id`: run here without a cluster
// (`node` null) or when the target is this node, else asked of the target, whose
// acknowledgement is the answer. None when an update or relay already running for that
// target will answer instead.
boost::asio::awaitable<std::optional<AckReply>> relay_self_update_to_node(std::shared_ptr<ClusterNode> node,
                                                                          std::string target_node_id, std::string manifest_url,
                                                                          std::optional<std::string> token,
                                                                          bool refresh_artifacts, bool defer_restart,
                                                                          LocalSelfUpdate local);

}  // namespace wendro::cluster
