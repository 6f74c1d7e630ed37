#include "cluster/node/forward/peer_command.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "protocol/peer_message/node_control.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
using K = PeerMessageKind;
namespace {

const log::Log kLog("wendro_cluster::node");

struct CommandTexts {
  const char* in_progress;  // {} is the target
  const char* ack;          // the acknowledgement's name
  // The failures a command words its own way; none: named after the acknowledgement.
  const char* dropped = nullptr;
  const char* timed_out = nullptr;
};

CommandTexts texts_of(AckKind kind) {
  switch (kind) {
    case AckKind::EnableTls: return {"a TLS setup for {} is already in progress", "EnableTlsAck"};
    case AckKind::SetTunnelEnabled: return {"a tunnel toggle for {} is already in progress", "SetTunnelEnabledAck"};
    case AckKind::SelfUpdateFromUrl: return {"a self-update of {} is already in progress", "SelfUpdateFromUrlAck"};
    case AckKind::RestartNode: return {"a restart of {} is already in progress", "RestartNodeAck"};
    case AckKind::RotateClusterToken:
      return {"a token rotation for {} is already in progress", "RotateClusterTokenAck",
              "peer disconnected before it took the new token", "peer did not take the new token within 15s"};
  }
  return {"a command for {} is already in progress", "the acknowledgement"};
}

std::string seconds_text(std::chrono::steady_clock::duration d) {
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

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
                                                   std::chrono::steady_clock::duration timeout, bool* in_progress) {
  const auto kind = ack_kind_of(command.kind);
  if (!kind) co_return std::unexpected(Error(fmt::format("{} is not a command with an acknowledgement", command.tag())));
  const auto texts = texts_of(*kind);
  std::optional<std::int64_t> rotated_at;
  if (auto* r = command.get<peer_message::RotateClusterToken>()) rotated_at = r->rotated_at;
  auto slot = node->pending_acks().try_expect(*kind, target, rotated_at);
  if (!slot) {
    if (in_progress) *in_progress = true;
    co_return std::unexpected(Error(fmt::format(fmt::runtime(texts.in_progress), target.to_string())));
  }
  auto sent = co_await node->transport().send_critical(target, std::move(command));
  if (!sent) {
    node->pending_acks().forget(*kind, target, slot);
    co_return std::unexpected(std::move(sent.error()));
  }
  auto outcome = co_await slot->wait(node->clock(), node->clock().now_steady() + timeout);
  node->pending_acks().forget(*kind, target, slot);
  switch (outcome.end) {
    case ReplyEnd::Answered: co_return std::move(*outcome.value);
    case ReplyEnd::Dropped:
      if (texts.dropped) co_return std::unexpected(Error(texts.dropped));
      co_return std::unexpected(Error(fmt::format("target peer disconnected before sending {}", texts.ack)));
    case ReplyEnd::TimedOut: break;
  }
  if (texts.timed_out) co_return std::unexpected(Error(texts.timed_out));
  co_return std::unexpected(Error(fmt::format("{} timed out after {}", texts.ack, seconds_text(timeout))));
}

asio::awaitable<Result<AckReply>> hand_over_token(std::shared_ptr<ClusterNode> node, Uuid peer, std::string token,
                                                  std::int64_t rotated_at) {
  PeerMessage offer = PeerMessage::make(peer_message::RotateClusterToken{std::move(token), rotated_at});
  co_return co_await run_peer_command(std::move(node), peer, std::move(offer), kTokenHandOverWait);
}

asio::awaitable<std::optional<AckReply>> relay_self_update_to_node(std::shared_ptr<ClusterNode> node, std::string target_node_id,
                                                                   std::string manifest_url, std::optional<std::string> token,
                                                                   bool refresh_artifacts, bool defer_restart,
                                                                   LocalSelfUpdate local) {
  const auto already_running = [&] {
    kLog.info("remote update: already running, the running one will ack", {log::kv("target", target_node_id)});
  };
  const auto run_here = [&]() -> asio::awaitable<std::optional<AckReply>> {
    auto out = co_await local();
    if (!out) {
      already_running();
      co_return std::nullopt;
    }
    if (*out) co_return AckReply{true, std::move(**out)};
    co_return AckReply{false, out->error().to_string()};
  };
  if (!node) co_return co_await run_here();
  const auto target = Uuid::parse(target_node_id);
  if (!target) co_return AckReply{false, "invalid target_node_id format"};
  if (*target == node->node_id()) co_return co_await run_here();
  PeerMessage command =
      PeerMessage::make(peer_message::SelfUpdateFromUrl{std::move(manifest_url), std::move(token), refresh_artifacts, defer_restart});
  bool in_progress = false;
  auto acked = co_await run_peer_command(node, *target, std::move(command), kSelfUpdateAckWait, &in_progress);
  if (acked) co_return std::move(*acked);
  if (in_progress) {
    already_running();
    co_return std::nullopt;
  }
  co_return AckReply{false, std::move(acked.error()).context("Relay failed").to_string()};
}

}  // namespace wendro::cluster
