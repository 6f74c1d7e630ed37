#include "cluster/node/forward/pending.hpp"

#include <algorithm>
#include <mutex>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_cluster::node");

}  // namespace

void PendingForwards::insert(const Uuid& request_id, PendingForward entry) {
  std::unique_lock lock(mutex_);
  entries_.insert_or_assign(request_id, std::move(entry));
}

std::optional<PendingForward> PendingForwards::take(const Uuid& request_id) {
  std::unique_lock lock(mutex_);
  auto it = entries_.find(request_id);
  if (it == entries_.end()) return std::nullopt;
  PendingForward out = std::move(it->second);
  entries_.erase(it);
  return out;
}

std::optional<PendingForward> PendingForwards::take_answer(const Uuid& request_id, const Uuid& sender) {
  std::unique_lock lock(mutex_);
  auto it = entries_.find(request_id);
  if (it == entries_.end() || it->second.target != sender) return std::nullopt;
  PendingForward out = std::move(it->second);
  entries_.erase(it);
  return out;
}

std::size_t PendingForwards::count_for(const Uuid& peer) const {
  std::shared_lock lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.second.target == peer; }));
}

std::size_t PendingForwards::fail_for(const Uuid& peer) {
  std::vector<std::shared_ptr<ReplySlot<std::string>>> dropped;
  {
    std::unique_lock lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.target != peer) {
        ++it;
        continue;
      }
      dropped.push_back(std::move(it->second.slot));
      it = entries_.erase(it);
    }
  }
  for (auto& slot : dropped) slot->drop();
  return dropped.size();
}

std::size_t PendingForwards::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

PendingAcks::Slot PendingAcks::expect(AckKind kind, const Uuid& peer, std::optional<std::int64_t> rotated_at) {
  auto slot = std::make_shared<ReplySlot<AckReply>>();
  Slot earlier;
  {
    auto& t = tables_[static_cast<std::size_t>(kind)];
    std::unique_lock lock(t.mutex);
    auto& entry = t.entries[peer];
    earlier = std::move(entry.slot);
    entry = Entry{slot, rotated_at};
  }
  if (earlier) earlier->drop();
  return slot;
}

PendingAcks::Slot PendingAcks::try_expect(AckKind kind, const Uuid& peer, std::optional<std::int64_t> rotated_at) {
  auto& t = tables_[static_cast<std::size_t>(kind)];
  std::unique_lock lock(t.mutex);
  if (t.entries.contains(peer)) return nullptr;
  auto slot = std::make_shared<ReplySlot<AckReply>>();
  t.entries.emplace(peer, Entry{slot, rotated_at});
  return slot;
}

bool PendingAcks::complete(AckKind kind, const Uuid& peer, AckReply reply, std::optional<std::int64_t> rotated_at) {
  auto& t = tables_[static_cast<std::size_t>(kind)];
  std::unique_lock lock(t.mutex);
  auto it = t.entries.find(peer);
  if (it == t.entries.end()) return false;
  if (kind == AckKind::RotateClusterToken && it->second.rotated_at != rotated_at) return false;
  auto slot = std::move(it->second.slot);
  t.entries.erase(it);
  slot->complete(std::move(reply));
  return true;
}

bool PendingAcks::fail(AckKind kind, const Uuid& peer) {
  Slot slot;
  {
    auto& t = tables_[static_cast<std::size_t>(kind)];
    std::unique_lock lock(t.mutex);
    auto it = t.entries.find(peer);
    if (it == t.entries.end()) return false;
    slot = std::move(it->second.slot);
    t.entries.erase(it);
  }
  slot->drop();
  return true;
}

void PendingAcks::forget(AckKind kind, const Uuid& peer, const Slot& slot) {
  auto& t = tables_[static_cast<std::size_t>(kind)];
  std::unique_lock lock(t.mutex);
  auto it = t.entries.find(peer);
  if (it != t.entries.end() && it->second.slot == slot) t.entries.erase(it);
}

std::size_t fail_pending_forwards(ClusterNode& node, const Uuid& peer) { return node.pending_forwards().fail_for(peer); }

asio::awaitable<void> run_reconnect_grace(std::shared_ptr<ClusterNode> node, Uuid peer) {
  co_await node->clock().wait_for(kReconnectGrace);
  if (node->transport().has_link(peer)) co_return;
  const auto count = fail_pending_forwards(*node, peer);
  if (count > 0)
    kLog.info("peer still disconnected after grace - failed pending forwards",
              {log::kv("peer", peer.to_string()), log::kv("count", count)});
}

void fail_pending_acks(ClusterNode& node, const Uuid& peer) {
  struct Line {
    AckKind kind;
    const char* text;
    log::Level level;
  };
  static constexpr Line kLines[] = {
      {AckKind::SelfUpdateFromUrl, "peer disconnected - failed pending SelfUpdateFromUrlAck", log::Level::info},
      {AckKind::RestartNode, "peer disconnected - failed pending RestartNodeAck", log::Level::info},
      {AckKind::EnableTls, "peer disconnected - failed pending EnableTlsAck", log::Level::warn},
      {AckKind::SetTunnelEnabled, "peer disconnected - failed pending SetTunnelEnabledAck", log::Level::warn},
      {AckKind::RotateClusterToken, "peer disconnected - failed pending RotateClusterTokenAck", log::Level::warn},
  };
  for (const auto& line : kLines)
    if (node.pending_acks().fail(line.kind, peer)) kLog.event(line.level, line.text, {log::kv("peer", peer.to_string())});
}

}  // namespace wendro::cluster
