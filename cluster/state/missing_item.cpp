// The message that carries an item a peer lacks, as the state holds the item now.
#include <mutex>

#include "cluster/state/cluster_state.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/replication.hpp"

namespace wendro::cluster {

namespace pm = peer_message;

namespace {

// The mark a stored read-mark change carries: each is kept as a change of one mark.
ReadMark stored_mark(const StoredRecord& r) { return r.upsert.get<pm::ReadMarksSet>()->marks.front(); }

}  // namespace

// Looks the item up again under the read lock, because the records may have changed since it was
// listed. The item must name at least one key; classes other than read marks use just the first.
std::optional<PeerMessage> ClusterState::missing_item_message(const MissingItem& item) const {
  std::shared_lock lock(mutex_);
  const std::string& key = item.keys.front();
  switch (item.cls) {
    case RecordClass::Sessions: {
      if (item.tombstone) {
        const auto id = Uuid::parse(key);
        // A session that is held again wins over its old tombstone, and a removal mark that has
        // since gone yields nothing. Sending the removal in either case would tell the peer
        // something this node no longer holds to be true.
        if (!id || records_.sessions.contains(key) || !records_.removed_sessions.contains(key)) return std::nullopt;
        return PeerMessage::make(pm::SessionRemoved{*id});
      }
      const auto it = records_.sessions.find(key);
      if (it == records_.sessions.end()) return std::nullopt;
      return PeerMessage::make(pm::SessionUpserted{it->second});
    }
    case RecordClass::Agents: {
      const auto it = records_.agents.find(key);
      if (it == records_.agents.end()) return std::nullopt;
      return PeerMessage::make(pm::AgentUpserted{it->second});
    }
    case RecordClass::RemovedAgents: {
      const auto it = records_.removed_agents.find(key);
      const auto id = Uuid::parse(key);
      // The key must parse back to an id, since the message carries the id itself beside the
      // stored value.
      if (it == records_.removed_agents.end() || !id) return std::nullopt;
      return PeerMessage::make(pm::AgentRemoved{*id, it->second});
    }
    case RecordClass::ReadMarks: {
      std::vector<ReadMark> marks;
      const auto& col = records_.of(RecordClass::ReadMarks);
      // Keys whose mark has gone are skipped: three keys with one gone give one message with two
      // marks. Only when none is left is there no message.
      for (const auto& k : item.keys)
        if (const auto it = col.find(k); it != col.end()) marks.push_back(stored_mark(it->second));
      if (marks.empty()) return std::nullopt;
      return PeerMessage::make(pm::ReadMarksSet{std::move(marks)});
    }
    default: {
      const auto& col = records_.of(item.cls);
      const auto it = col.find(key);
      if (it == col.end()) return std::nullopt;
      // These classes store the change itself, so it goes out as it was applied. For a deleted
      // team that is the removal with its time, which makes the peer store the same mark.
      return it->second.upsert;
    }
  }
}

}  // namespace wendro::cluster
