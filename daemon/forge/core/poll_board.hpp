#pragma once
// What a forge's poller shares with the requests of its accounts: the newest snapshot published
// per account, with the cadence of its broadcast and the channel on which each broadcast goes to
// the cluster's other nodes, and the accounts asked to be polled at the next pass. Each under a
// lock of its own; the GitHub, GitLab and Azure DevOps services keep one each.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "daemon/core/broadcast.hpp"
#include "util/clock.hpp"
#include "util/uuid.hpp"

namespace wendro::forge {

// How many broadcast snapshots the cluster fan-out may fall behind before it loses the oldest
// (a later poll sends the account again).
inline constexpr std::size_t kPeerSnapshotsCapacity = 4;

// An unchanged snapshot is broadcast again after this long, so that a client that missed it
// catches up.
inline constexpr std::chrono::seconds kSnapshotRebroadcast{300};

template <class Snapshot>
class PublishedSnapshots {
 public:
  std::optional<Snapshot> find(const Uuid& id) const {
    std::lock_guard hold(mutex_);
    auto it = snapshots_.find(id);
    if (it == snapshots_.end()) return std::nullopt;
    return it->second;
  }
  void keep(const Uuid& id, Snapshot snapshot) {
    std::lock_guard hold(mutex_);
    snapshots_[id] = std::move(snapshot);
  }
  void erase(const Uuid& id) {
    std::lock_guard hold(mutex_);
    snapshots_.erase(id);
  }
  // Drops the copies of accounts no longer listed.
  void keep_only(const std::set<Uuid>& ids) {
    std::lock_guard hold(mutex_);
    std::erase_if(snapshots_, [&](const auto& e) { return !ids.contains(e.first); });
  }
  // A snapshot due for broadcast, offered to the cluster's other nodes (nobody listens on a
  // node alone).
  void announce(Snapshot snapshot) const { to_peers_.send(std::move(snapshot)); }
  const daemon::Broadcast<Snapshot>& to_peers() const { return to_peers_; }

 private:
  mutable std::mutex mutex_;
  std::map<Uuid, Snapshot> snapshots_;
  daemon::Broadcast<Snapshot> to_peers_{"forge snapshots for peers", kPeerSnapshotsCapacity};
};

// A published snapshot is broadcast when forced, when it never was, or `every` after the last
// broadcast; true (and the time noted) when it is due now.
inline bool broadcast_due(std::optional<std::chrono::steady_clock::time_point>& last, bool force,
                          std::chrono::steady_clock::duration every,
                          std::chrono::steady_clock::time_point now = Clock::real().now_steady()) {
  if (!force && last && now - *last < every) return false;
  last = now;
  return true;
}

class PollSoonSet {
 public:
  void mark(const Uuid& id) {
    std::lock_guard hold(mutex_);
    ids_.insert(id);
  }
  // The accounts marked since the last pass; the set starts empty again.
  std::set<Uuid> take() {
    std::set<Uuid> marked;
    std::lock_guard hold(mutex_);
    marked.swap(ids_);
    return marked;
  }

 private:
  std::mutex mutex_;
  std::set<Uuid> ids_;
};

}  // namespace wendro::forge
