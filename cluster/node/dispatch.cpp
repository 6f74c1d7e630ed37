// The one entry for a message from a linked peer: through the control gate, then by kind to
// replication, anti-entropy, the node's own tables, or the bridge as a node event.
#include "cluster/link/membership_sync.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/remote/agent_pulls.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/node/peer_metadata.hpp"
#include "cluster/node/spawn_task.hpp"
#include "cluster/replication/replicator.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/state_records.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/peer_message/node_control.hpp"
#include "protocol/peer_message/streams.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace pm = peer_message;
using K = PeerMessageKind;
namespace {

const log::Log kLog("wendro_cluster::node");

// The INFO line a handed-over request or sync is logged with, and how the sender is named;
// none for the kinds handed over without a line.
struct HandOverLine {
  const char* text;
  const char* sender_field;
};
std::optional<HandOverLine> hand_over_line(K kind) {
  switch (kind) {
    case K::SyncClusterConfig: return HandOverLine{"received SyncClusterConfig - applying to local config", "peer"};
    case K::SyncRemoteUpdateConfig: return HandOverLine{"received SyncRemoteUpdateConfig - persisting locally", "peer"};
    case K::SyncClusterPreferences: return HandOverLine{"received SyncClusterPreferences - persisting locally", "peer"};
    case K::SyncVaults: return HandOverLine{"received SyncVaults - applying locally", "peer"};
    case K::SyncOpenRouterConfig: return HandOverLine{"received SyncOpenRouterConfig - applying locally", "peer"};
    case K::SyncGithubConfig: return HandOverLine{"received SyncGithubConfig - applying locally", "peer"};
    case K::SyncAzureDevopsConfig: return HandOverLine{"received SyncAzureDevopsConfig - applying locally", "peer"};
    case K::SyncGitlabConfig: return HandOverLine{"received SyncGitlabConfig - applying locally", "peer"};
    case K::SyncForgeSecret: return HandOverLine{"received SyncForgeSecret", "peer"};
    case K::SyncClusterFeatureConfig: return HandOverLine{"received SyncClusterFeatureConfig - applying locally", "peer"};
    case K::SyncClusterMembers: return HandOverLine{"received SyncClusterMembers - applying locally", "peer"};
    case K::SyncTrustZones: return HandOverLine{"received SyncTrustZones - applying locally", "peer"};
    case K::SelfUpdateFromUrl: return HandOverLine{"received SelfUpdateFromUrl - forwarding to daemon", "driver"};
    case K::CommitStagedUpdate: return HandOverLine{"received CommitStagedUpdate - forwarding to daemon", "driver"};
    case K::RestartNode: return HandOverLine{"received RestartNode - forwarding to daemon", "driver"};
    case K::EnableTls: return HandOverLine{"received EnableTls - forwarding to daemon", "driver"};
    case K::SetTunnelEnabled: return HandOverLine{"received SetTunnelEnabled - forwarding to daemon", "driver"};
    case K::RotateClusterToken: return HandOverLine{"received RotateClusterToken - forwarding to daemon", "driver"};
    case K::PeerUpdateNodeCommands: return HandOverLine{"received PeerUpdateNodeCommands - delegating to bridge", nullptr};
    default: return std::nullopt;
  }
}

std::string_view forge_kind_text(ForgeKind kind) {
  switch (kind) {
    case ForgeKind::Github: return "github";
    case ForgeKind::AzureDevops: return "azure_devops";
    case ForgeKind::Gitlab: return "gitlab";
  }
  return "unknown";
}

// The fields a line adds beside the sender. Secrets (tokens, forge secrets, SSH keys) never.
void log_hand_over(const HandOverLine& line, const Uuid& from, const PeerMessage& m) {
  const std::string peer = from.to_string();
  if (auto* u = m.get<pm::SelfUpdateFromUrl>()) {
    kLog.info(line.text, {log::kv(line.sender_field, peer), log::kv("url", u->manifest_url),
                          log::kv("refresh_artifacts", u->refresh_artifacts), log::kv("defer_restart", u->defer_restart)});
  } else if (auto* t = m.get<pm::SetTunnelEnabled>()) {
    kLog.info(line.text, {log::kv(line.sender_field, peer), log::kv("enabled", t->enabled)});
  } else if (auto* r = m.get<pm::RotateClusterToken>()) {
    kLog.info(line.text, {log::kv(line.sender_field, peer), log::kv("rotated_at", r->rotated_at)});
  } else if (auto* s = m.get<pm::SyncForgeSecret>()) {
    kLog.info(line.text, {log::kv("peer", peer), log::kv("kind", forge_kind_text(s->kind)), log::kv("account_id", s->account_id.to_string()),
                          log::kv("updated_at", s->updated_at)});
  } else if (line.sender_field) {
    kLog.info(line.text, {log::kv(line.sender_field, peer)});
  } else {
    kLog.info(line.text);
  }
}

std::optional<std::pair<AckKind, AckReply>> ack_of(const PeerMessage& m) {
  if (auto* a = m.get<pm::SelfUpdateFromUrlAck>()) return std::pair{AckKind::SelfUpdateFromUrl, AckReply{a->ok, a->message}};
  if (auto* a = m.get<pm::RestartNodeAck>()) return std::pair{AckKind::RestartNode, AckReply{a->ok, a->message}};
  if (auto* a = m.get<pm::EnableTlsAck>()) return std::pair{AckKind::EnableTls, AckReply{a->ok, a->message}};
  if (auto* a = m.get<pm::SetTunnelEnabledAck>()) return std::pair{AckKind::SetTunnelEnabled, AckReply{a->ok, a->message}};
  if (auto* a = m.get<pm::RotateClusterTokenAck>()) return std::pair{AckKind::RotateClusterToken, AckReply{a->ok, a->message}};
  return std::nullopt;
}

void handle_ack(ClusterNode& node, const Uuid& from, const PeerMessage& m) {
  auto ack = ack_of(m);
  if (!ack) return;
  const std::string line = fmt::format("received {} from peer", m.name());
  std::optional<std::int64_t> rotated_at;
  if (auto* r = m.get<pm::RotateClusterTokenAck>()) {
    rotated_at = r->rotated_at;
    kLog.info(line, {log::kv("peer", from.to_string()), log::kv("rotated_at", r->rotated_at), log::kv("ok", ack->second.ok),
                     log::kv("msg", ack->second.message)});
  } else {
    kLog.info(line, {log::kv("peer", from.to_string()), log::kv("ok", ack->second.ok), log::kv("msg", ack->second.message)});
  }
  node.pending_acks().complete(ack->first, from, std::move(ack->second), rotated_at);
}

// The kinds delivered inside the node: a forward's answer, a stream chunk, terminal input.
asio::awaitable<bool> deliver_inside(std::shared_ptr<ClusterNode> node, const Uuid& from, PeerMessage& m) {
  if (auto* r = m.get<pm::ForwardedResponse>()) {
    // Only the node the request went to may answer it; any other answer is dropped.
    if (auto entry = node->pending_forwards().take_answer(r->request_id, from)) entry->slot->complete(std::move(r->payload));
    co_return true;
  }
  if (auto* o = m.get<pm::SessionOutput>()) {
    node->deliver_peer_output(from, o->subscriber_id, o->seq, std::move(o->data));
    co_return true;
  }
  if (auto* in = m.get<pm::PeerSendPtyInput>()) {
    PtyInputItem item{in->session_id, std::string(in->data.bytes.begin(), in->data.bytes.end()), in->connection_id, from};
    co_await node->pty_input()->send(std::move(item));
    co_return true;
  }
  if (auto* f = m.get<pm::ProjectFilesChanged>()) {
    node->deliver_project_files(from, f->subscriber_id, std::move(f->changes));
    co_return true;
  }
  co_return false;
}

// The state's keys of the sessions it records under `owner`, in order.
std::vector<std::string> sessions_recorded_under(ClusterNode& node, const Uuid& owner) {
  std::vector<std::string> keys;
  node.state().read([&](const StateRecords& records) {
    for (const auto& [key, session] : records.sessions)
      if (session.node_id == owner) keys.push_back(key);
  });
  return keys;
}

}  // namespace

asio::awaitable<void> apply_peer_message(std::shared_ptr<ClusterNode> node, Uuid from, PeerMessage message) {
  auto passed = co_await check_peer_control(*node, std::move(message), from);
  if (!passed) co_return;
  PeerMessage m = std::move(*passed);
  switch (m.kind) {
    case K::PeerHello:
    case K::PeerHelloAck: co_return;  // the hello exchange is the link's own
    case K::StateSummary:
    case K::StateDigest:
    case K::StateSyncMark:
    case K::StateSyncAck: node->replicator().handle_peer_message(from, m); co_return;
    case K::SyncMembership: {
      std::vector<WireMemberRecord> records = m.get<pm::SyncMembership>()->records;
      co_await handle_peer_membership(node, from, std::move(records));
      co_return;
    }
    case K::AgentContentRequest: {
      auto wants = m.get<pm::AgentContentRequest>()->wants;
      spawn_task(node->transport().executor(), "answer agent content pull",
                 answer_agent_content_pull(node, from, std::move(wants)));
      co_return;
    }
    default: break;
  }
  // The answer to a content pull is applied as the agent upsert it carries, and never asks again.
  const bool content_answer = m.kind == K::AgentContent;
  if (content_answer) m = PeerMessage::make(pm::AgentUpserted{m.get<pm::AgentContent>()->agent});
  if (is_state_mutation(m.kind)) {
    // An agent sent without its content (described by a digest): once applied, whatever the
    // sender holds beyond this node's copy is asked for.
    std::optional<AgentRecord> elided;
    if (auto* up = m.get<pm::AgentUpserted>(); up && up->agent.elided && !content_answer) elided = up->agent;
    const bool applied = node->replicator().apply_replicated_change(from, m);
    // A workspace change whose base did not match leaves this copy behind: the sender is
    // asked for the whole workspace instead.
    if (auto* w = m.get<pm::AgentWorkspaceUpdated>()) co_await pull_agent_workspace(node, from, w->agent_id, w->updated_at);
    if (elided) {
      std::vector<AgentRecord> incoming{std::move(*elided)};
      co_await pull_agent_content(node, std::move(incoming), from);
    }
    if (applied) {
      NodeEvent event{.kind = NodeEventKind::Replicated, .peer = from, .message = std::move(m)};
      co_await node->raise(std::move(event));
    }
    co_return;
  }
  if (ack_of(m)) {
    handle_ack(*node, from, m);
    co_return;
  }
  if (is_metadata_kind(m.kind)) {
    co_await handle_metadata(node, from, std::move(m));
    co_return;
  }
  if (co_await deliver_inside(node, from, m)) co_return;
  if (auto handed = handed_over_event(m.kind)) {
    if (auto line = hand_over_line(m.kind)) log_hand_over(*line, from, m);
    NodeEvent event{.kind = handed->event, .message = std::move(m)};
    if (handed->carries_peer) event.peer = from;
    if (event.kind == NodeEventKind::SessionOwnershipAnnounce) event.sessions_at_receipt = sessions_recorded_under(*node, from);
    co_await node->raise(std::move(event));
  }
}

}  // namespace wendro::cluster
