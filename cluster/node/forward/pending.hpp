#pragma once
// The replies this node still expects from peers. A forwarded request keeps its reply slot in
// `PendingForwards` until its answer, its own time-out, or the node gives up on the peer (the
// reconnect grace ran out, or the peer came back as a new process). A control request keeps
// one slot per peer and acknowledgement kind in `PendingAcks`, failed at once on link loss.
// Every table is changed under its own lock, so a slot is answered or failed, never both.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cluster/node/forward/reply_slot.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

class ClusterNode;

inline constexpr std::chrono::seconds kReconnectGrace{8};

struct PendingForward {
  Uuid target;
  std::shared_ptr<ReplySlot<std::string>> slot;
};

class PendingForwards {
 public:
  void insert(const Uuid& request_id, PendingForward entry);
  // Takes the entry out (the answering side completes it).
  std::optional<PendingForward> take(const Uuid& request_id);
  // Takes the entry out only when `sender` is the node the request went to.
  std::optional<PendingForward> take_answer(const Uuid& request_id, const Uuid& sender);
  std::size_t count_for(const Uuid& peer) const;
  // Removes and drops every entry for `peer`; how many.
  std::size_t fail_for(const Uuid& peer);
  std::size_t size() const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<Uuid, PendingForward> entries_;
};

// The acknowledgement kinds, in the order the link-loss handling fails them.
enum class AckKind { SelfUpdateFromUrl, RestartNode, EnableTls, SetTunnelEnabled, RotateClusterToken };
inline constexpr std::size_t kAckKinds = 5;

struct AckReply {
  bool ok = false;
  std::string message;
};

class PendingAcks {
 public:
  using Slot = std::shared_ptr<ReplySlot<AckReply>>;
  // A request to `peer` now waits for its acknowledgement (an earlier one of the kind is
  // dropped). A token rotation keeps its stamp: only the acknowledgement with it completes.
  Slot expect(AckKind kind, const Uuid& peer, std::optional<std::int64_t> rotated_at = std::nullopt);
  // The same, unless the peer already has a request of the kind waiting: then none.
  Slot try_expect(AckKind kind, const Uuid& peer, std::optional<std::int64_t> rotated_at = std::nullopt);
  // An acknowledgement arrived: completes the peer's slot of the kind; false when none waited
  // (or, for a token rotation, the waiting one has another stamp).
  bool complete(AckKind kind, const Uuid& peer, AckReply reply, std::optional<std::int64_t> rotated_at = std::nullopt);
  // The link went down: drops the peer's slot of the kind; false when there was none.
  bool fail(AckKind kind, const Uuid& peer);
  // The requester gave up on its own slot.
  void forget(AckKind kind, const Uuid& peer, const Slot& slot);

 private:
  struct Entry {
    Slot slot;
    std::optional<std::int64_t> rotated_at;
  };
  struct Table {
    std::shared_mutex mutex;
    std::map<Uuid, Entry> entries;
  };
  std::array<Table, kAckKinds> tables_;
};

// Removes every pending forward to `peer`, dropping its slot; how many.
std::size_t fail_pending_forwards(ClusterNode& node, const Uuid& peer);
// After the grace: unless the peer relinked, its pending forwards are failed.
boost::asio::awaitable<void> run_reconnect_grace(std::shared_ptr<ClusterNode> node, Uuid peer);
// The link-loss handling of the acknowledgements: each kind's slot for the peer is dropped,
// with the kind's line.
void fail_pending_acks(ClusterNode& node, const Uuid& peer);

}  // namespace wendro::cluster
