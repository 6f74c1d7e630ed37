// The peer control gate: a node that may not control this one cannot make it restart, update,
// change its configuration, type into its terminals or watch them; seven of those refusals
// are answered so that the asker does not wait out its time-out.
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/session_lookup.hpp"
#include "protocol/peer_message/node_control.hpp"
#include "protocol/peer_message/streams.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace pm = peer_message;
using K = PeerMessageKind;
namespace {

const log::Log kLog("wendro_cluster::node");

constexpr std::string_view kRefusal = "this node does not accept control from the requesting node";

bool is_controlled_kind(K kind) {
  switch (kind) {
    case K::PeerRenameNode:
    case K::PeerForgetNode:
    case K::SyncRemoteUpdateConfig:
    case K::SyncClusterPreferences:
    case K::SyncVaults:
    case K::SyncOpenRouterConfig:
    case K::SyncGithubConfig:
    case K::SyncAzureDevopsConfig:
    case K::SyncGitlabConfig:
    case K::SyncForgeSecret:
    case K::SyncClusterFeatureConfig:
    case K::SyncClusterMembers:
    case K::SyncTrustZones:
    case K::SyncClusterConfig:
    case K::SubscribeOutput:
    case K::SubscribeProjectFiles:
    case K::PeerSendPtyInput:
    case K::PeerUpdateNodeCommands:
    case K::PeerUpdateNodeDefaults:
    case K::SelfUpdateFromUrl:
    case K::CommitStagedUpdate:
    case K::RestartNode:
    case K::EnableTls:
    case K::SetTunnelEnabled:
    case K::RotateClusterToken: return true;
    default: return false;
  }
}

// The answer a refused request gets, for the kinds that have one.
std::optional<PeerMessage> refusal_reply(const PeerMessage& m) {
  const std::string text(kRefusal);
  switch (m.kind) {
    case K::SubscribeOutput: return PeerMessage::make(pm::SessionNotFound{m.get<pm::SubscribeOutput>()->session_id});
    case K::PeerSendPtyInput: return PeerMessage::make(pm::SessionNotFound{m.get<pm::PeerSendPtyInput>()->session_id});
    case K::SelfUpdateFromUrl: return PeerMessage::make(pm::SelfUpdateFromUrlAck{false, text});
    case K::RestartNode: return PeerMessage::make(pm::RestartNodeAck{false, text});
    case K::EnableTls: return PeerMessage::make(pm::EnableTlsAck{false, text});
    case K::SetTunnelEnabled: return PeerMessage::make(pm::SetTunnelEnabledAck{false, text});
    case K::RotateClusterToken:
      return PeerMessage::make(pm::RotateClusterTokenAck{m.get<pm::RotateClusterToken>()->rotated_at, false, text});
    default: return std::nullopt;
  }
}

std::optional<Uuid> session_of(const PeerMessage& m) {
  if (auto* r = m.get<pm::PeerSessionResized>()) return r->session_id;
  if (auto* c = m.get<pm::PeerSessionClaimed>()) return c->session_id;
  return std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<PeerMessage>> check_peer_control(ClusterNode& node, PeerMessage message, Uuid from) {
  if (node.state().may_control(from)) co_return message;
  if (message.kind == K::PeerSessionResized || message.kind == K::PeerSessionClaimed) {
    const auto session = session_of(message);
    const auto owner = session ? node.session_owner(*session).owner : std::nullopt;
    if (owner && *owner == from) co_return message;
    kLog.warn("refusing a session change from a node that may not control this node",
              {log::kv("peer", from.to_string()), log::kv("session_id", session ? session->to_string() : std::string())});
    co_return std::nullopt;
  }
  if (!is_controlled_kind(message.kind)) co_return message;
  kLog.warn("refusing a peer request from a node that may not control this node",
            {log::kv("peer", from.to_string()), log::kv("kind", message.tag())});
  if (auto reply = refusal_reply(message)) {
    auto sent = co_await node.transport().send_critical(from, std::move(*reply));
    if (!sent) {
      const std::string error = sent.error().message();
      kLog.debug("could not send a refusal to the requesting peer", {log::kv("peer", from.to_string()), log::kv("error", error)});
    }
  }
  co_return std::nullopt;
}

}  // namespace wendro::cluster
