/*
 * Turns a one-way peer message into a request with a reply. The command's kind selects an
 * acknowledgement kind, a waiting slot is reserved under that kind and the target, the message is
 * sent, and the coroutine sleeps until the slot is answered, dropped or out of time. The slot
 * lives in the node's pending acknowledgements and has to be given back on every path after it was
 * reserved.
 */
#include "cluster/node/peer_command.hpp"

#include "cluster/node/cluster_node.hpp"
#include "protocol/peer_message/node_control.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
using K = PeerMessageKind;
namespace {

struct CommandTexts {
  const char* in_progress;  // {} is the target
  const char* ack;          // the acknowledgement's name
};

CommandTexts texts_of(AckKind kind) {
  switch (kind) {
    case AckKind::EnableTls: return {"a TLS setup for {} is already in progress", "EnableTlsAck"};
    case AckKind::SetTunnelEnabled: return {"a tunnel toggle for {} is already in progress", "SetTunnelEnabledAck"};
    case AckKind::SelfUpdateFromUrl: return {"a self-update of {} is already in progress", "SelfUpdateFromUrlAck"};
    case AckKind::RestartNode: return {"a restart of {} is already in progress", "RestartNodeAck"};
    case AckKind::RotateClusterToken: return {"a cluster token hand-over to {} is already in progress", "RotateClusterTokenAck"};
  }
  // Reached only for a value outside the enumerators above, since each case returns.
  return {"a command for {} is already in progress", "the acknowledgement"};
}

// Cuts off fractions: 60 s gives "60s", 1500 ms gives "1s".
std::string seconds_text(std::chrono::steady_clock::duration d) {
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

// The gate for run_peer_command: a kind without a case here, such as CommitStagedUpdate, is
// refused before anything is sent.
std::optional<AckKind> ack_kind_of(PeerMessageKind kind) {
  switch (kind) {
    case K::SelfUpdateFromUrl: return AckKind::SelfUpdateFromUrl;
    case K::RestartNode: return AckKind::RestartNode;
    case K::EnableTls: return AckKind::EnableTls;
    case K::SetTunnelEnabled: return AckKind::SetTunnelEnabled;
    case K::RotateClusterToken: return AckKind::RotateClusterToken;
    default: return std::nullopt;
  }
}

asio::awaitable<Result<AckReply>> run_peer_command(std::shared_ptr<ClusterNode> node, Uuid target, PeerMessage command,
                                                   std::chrono::steady_clock::duration timeout) {
  const auto kind = ack_kind_of(command.kind);
  if (!kind) co_return std::unexpected(Error(fmt::format("{} is not a command with an acknowledgement", command.tag())));
  const auto texts = texts_of(*kind);
  std::optional<std::int64_t> rotated_at;
  // Read now because the command is moved into the send below. For the other kinds it stays empty.
  if (auto* r = command.get<peer_message::RotateClusterToken>()) rotated_at = r->rotated_at;
  // Reserved before sending, so that even a very quick acknowledgement finds its slot. Commands of
  // different kinds to one target can wait side by side.
  auto slot = node->pending_acks().try_expect(*kind, target, rotated_at);
  if (!slot) co_return std::unexpected(Error(fmt::format(fmt::runtime(texts.in_progress), target.to_string())));
  auto sent = co_await node->transport().send_critical(target, std::move(command));
  if (!sent) {
    // Without this the unused slot would go on blocking later commands of this kind to the target.
    node->pending_acks().forget(*kind, target, slot);
    co_return std::unexpected(std::move(sent.error()));
  }
  // The time starts once send_critical has returned, so time spent in sending is not taken from
  // `timeout`.
  auto outcome = co_await slot->wait(node->clock(), node->clock().now_steady() + timeout);
  node->pending_acks().forget(*kind, target, slot);
  switch (outcome.end) {
    // Answered means only that a reply came. The peer may have reported a failure in it, so
    // callers must still look at its ok field.
    case ReplyEnd::Answered: co_return std::move(*outcome.value);
    case ReplyEnd::Dropped:
      co_return std::unexpected(Error(fmt::format("target peer disconnected before sending {}", texts.ack)));
    case ReplyEnd::TimedOut: break;
  }
  co_return std::unexpected(Error(fmt::format("{} timed out after {}", texts.ack, seconds_text(timeout))));
}

}  // namespace wendro::cluster
