// The transport's membership and identity: member records, their merge from peers and the links
// it closes, the identity pins, and the admission of a peer's hello.
#include "cluster/link/peer_transport.hpp"
#include "util/log/log.hpp"
#include "util/version.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace {

const log::Log kLog("wendro_cluster::transport");

// Wall-clock time, because these stamps travel to other machines, where a steady clock's reading
// would mean nothing.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wendro::Clock::real().now_system().time_since_epoch())
      .count();
}

}  // namespace

// Only inserts: unlike record_membership, it does not go on to close links.
bool PeerTransport::add_member(const MemberRecord& record) {
  std::lock_guard lock(state_mutex_);
  return members_.insert_member_record(record, now_ms());
}

bool PeerTransport::add_signed_member(const MemberRecord& record, const crypto::Key32& identity) {
  std::lock_guard lock(state_mutex_);
  return members_.insert_signed_record(record, {identity, settings_.identity.public_key()}, now_ms());
}

// Signs with this node's own identity, stores the record, then drops links that no longer qualify,
// so a call with `admitted` false can end a live link. The record is returned whether or not the
// insert changed the set.
MemberRecord PeerTransport::record_membership(const Uuid& node_id, const crypto::Key32& identity, bool admitted) {
  auto record = membership::sign_member_record(settings_.identity, settings_.node_id, node_id, identity, admitted,
                                               static_cast<std::uint64_t>(now_ms()));
  add_signed_member(record, identity);
  close_non_members();
  return record;
}

std::vector<MemberRecord> PeerTransport::merge_membership_and_prune_links(const std::vector<MemberRecord>& records) {
  std::vector<MemberRecord> changed;
  {
    std::lock_guard lock(state_mutex_);
    // The may_control_ predicate is handed over with state_mutex_ held, so it should not call back
    // into methods that take that mutex.
    changed = merge_membership_from_peer(members_, records, now_ms(), identity_key(), may_control_);
  }
  if (!changed.empty()) {
    kLog.info("merged membership records from a peer", {log::kv("changed", changed.size())});
    close_non_members();
  }
  return changed;
}

// Both mutexes are held while links are chosen and removed, so the members and the link table are
// judged as one state. The order is state_mutex_, then links_mutex_; taking them the other way
// round elsewhere could deadlock.
void PeerTransport::close_non_members() {
  std::vector<PeerLink> dropped;
  {
    std::lock_guard state(state_mutex_);
    std::lock_guard links(links_mutex_);
    dropped = non_member_links(links_, members_);
    for (const auto& link : dropped) {
      // An entry is kept among the closed links, which known_source_nodes still counts.
      closed_links_.insert_or_assign(link.node_id, close_peer_link(link));
      links_.erase(link.node_id);
    }
  }
  for (auto& link : dropped) {
    kLog.warn("closing the link of a node that is no longer a cluster member",
              {log::kv("peer", link.node_id.to_string())});
    // The close signal is sent on copies after both locks are released.
    link.control->close();
  }
}

MembershipSet PeerTransport::membership() const {
  std::lock_guard lock(state_mutex_);
  return members_;
}

void PeerTransport::set_removed(std::set<Uuid> removed) {
  std::lock_guard lock(state_mutex_);
  removed_ = std::move(removed);
}

std::optional<IdentityPin> PeerTransport::pinned_identity(const Uuid& node_id) const {
  std::shared_lock lock(pins_mutex_);
  auto it = pins_.find(node_id);
  if (it == pins_.end()) return std::nullopt;
  return it->second;
}

// Merges the given pins into the held ones: a node absent from `pins` keeps its pin. Links are
// then compared with the merged table while both locks are held, and the stale ones are closed and
// reported after release.
void PeerTransport::update_identity_pins(const std::map<Uuid, IdentityPin>& pins) {
  std::vector<PeerLink> stale;
  {
    std::unique_lock pin_lock(pins_mutex_);
    for (const auto& [node, pin] : pins) {
      // A node seen for the first time gets a default entry here, which is then compared and
      // overwritten like any other.
      auto& held = pins_[node];
      if (held.key != pin.key) conflicts_.erase(node);
      held = pin;
    }
    std::lock_guard links(links_mutex_);
    for (auto it = links_.begin(); it != links_.end();) {
      auto pin = pins_.find(it->first);
      // A link whose node has no pin is kept; only a differing key makes it stale.
      if (pin == pins_.end() || pin->second.key == it->second.identity) {
        ++it;
        continue;
      }
      stale.push_back(it->second);
      it = links_.erase(it);
    }
  }
  for (auto& link : stale) {
    kLog.warn("peer identity pin changed: closing the link authenticated with the old key",
              {log::kv("peer", link.node_id.to_string())});
    link.control->close();
    if (events_.disconnected) events_.disconnected(link.node_id);
  }
}

void PeerTransport::set_stall_signal(std::function<std::chrono::steady_clock::duration()> stall) {
  std::lock_guard lock(state_mutex_);
  stall_ = std::move(stall);
}

void PeerTransport::set_may_control(std::function<bool(const Uuid&)> may_control) {
  std::lock_guard lock(state_mutex_);
  may_control_ = std::move(may_control);
}

std::chrono::steady_clock::duration PeerTransport::host_stall() const {
  std::function<std::chrono::steady_clock::duration()> source;
  {
    std::lock_guard lock(state_mutex_);
    // The function is copied out so that it runs without the lock and may itself use the
    // transport.
    source = stall_;
  }
  return source ? source() : std::chrono::steady_clock::duration::zero();
}

// Counts distinct nodes matching `key`, first by dial address, then by link. A peer that is both
// dialled and linked at one address counts once; a second matching link with an address not in
// that set adds one, giving 2. The two mutexes are taken in turn, never nested.
std::size_t PeerTransport::known_source_nodes(const SourceKey& key) const {
  std::set<std::string> addresses;
  {
    std::lock_guard lock(state_mutex_);
    auto count = [&](const auto& table) {
      for (const auto& a : table)
        if (source_matches_address(key, a) && !own_addresses_.contains(a)) addresses.insert(a);
    };
    count(running_loops_);
    count(configured_dials_);
  }
  std::set<Uuid> linked;
  {
    std::lock_guard lock(links_mutex_);
    for (const auto* table : {&links_, &closed_links_})
      for (const auto& [id, link] : *table)
        if (link_matches_source(link, key) && !addresses.contains(link.address)) linked.insert(id);
  }
  return addresses.size() + linked.size();
}

// A linear scan that returns the first match, so if two nodes share a key only one is reported.
std::optional<Uuid> PeerTransport::node_pinned_to(const crypto::Key32& key) const {
  std::shared_lock lock(pins_mutex_);
  for (const auto& [id, pin] : pins_)
    if (pin.key == key) return id;
  return std::nullopt;
}

void PeerTransport::set_cluster_token_source(std::function<ClusterTokenView()> source) {
  std::lock_guard lock(state_mutex_);
  cluster_token_ = std::move(source);
}

ClusterTokenView PeerTransport::cluster_token() const {
  std::function<ClusterTokenView()> source;
  {
    std::lock_guard lock(state_mutex_);
    source = cluster_token_;
  }
  // Without a source the caller gets a default view.
  return source ? source() : ClusterTokenView{};
}

NodeMetadata PeerTransport::local_node_metadata() const {
  NodeMetadata m;
  {
    std::lock_guard lock(state_mutex_);
    m = settings_.metadata;
  }
  // These fields overwrite whatever the configured metadata held; the port is replaced only when
  // it is non-zero.
  m.version = std::string(kVersion);
  m.platform = std::string(node_platform());
  m.instance_id = settings_.instance_id;
  if (peer_port_ != 0) m.peer_port = peer_port_;
  return m;
}

// The first failing check decides the verdict. A nil id that is not an admitted member therefore
// yields NotMember, not NilNodeId, and a removed node with a wrong key yields RemovedNode.
HelloVerdict PeerTransport::admit_peer_hello(const Uuid& node_id, const crypto::Key32& presented) {
  if (presented == identity_key() || node_id == settings_.node_id) return HelloVerdict::SelfConnection;
  {
    std::lock_guard lock(state_mutex_);
    if (!members_.is_admitted_member(presented, node_id)) return HelloVerdict::NotMember;
  }
  if (node_id.is_nil()) return HelloVerdict::NilNodeId;
  {
    std::lock_guard lock(state_mutex_);
    if (removed_.contains(node_id)) return HelloVerdict::RemovedNode;
  }
  if (check_identity_pin(node_id, presented) == PinCheck::Mismatch) return HelloVerdict::IdentityMismatch;
  return HelloVerdict::Accept;
}

void PeerTransport::record_pin_notice(const PinNotice& n) {
  if (events_.pinned) events_.pinned(n);
}

// Detects a restart by a changed instance id. The first id A is stored quietly, A again does
// nothing, and B replaces A, marks the peer as restarted and drops its forward streak. A peer that
// sends no id leaves the stored one untouched.
void PeerTransport::note_peer_instance(const Uuid& peer, const std::optional<Uuid>& instance) {
  if (!instance) return;
  std::lock_guard lock(state_mutex_);
  auto [it, inserted] = instances_.try_emplace(peer, *instance);
  if (inserted || it->second == *instance) return;
  it->second = *instance;
  restarted_.insert(peer);
  forward_streaks_.erase(peer);
  kLog.info("peer restarted (new daemon instance)", {log::kv("peer", peer.to_string())});
}

}  // namespace wendro::cluster
