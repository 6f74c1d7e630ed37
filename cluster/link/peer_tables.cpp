// The transport's smaller tables as other subsystems read and change them: removed nodes and
// their addresses, the reconnect loops' bookkeeping, the node's own commands, the tunnel
// handles, peer metadata announced after the hello, and the link-table accessors.
#include "cluster/link/peer_transport.hpp"
#include "cluster/link/dial/reconnect_backoff.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace {

const log::Log kLog("wendro_cluster::node");
// The least time between two identity warnings for the same address, one hour.
constexpr std::chrono::seconds kIdentityWarningEvery{3600};

}  // namespace

// Makes the record kept in closed_links_: identity, address and metadata stay, while lanes,
// round-trip time and control are replaced by fresh ones, with the lanes already closed. The live
// socket is not touched, so a caller that wants it closed must do that through the original
// control.
PeerLink close_peer_link(PeerLink link) {
  auto lanes = std::make_shared<LinkLanes>();
  lanes->close();
  link.lanes = std::move(lanes);
  link.rtt = std::make_shared<LinkRtt>();
  // The empty weak pointer means that close or retire on this record finds no socket to act on.
  link.control = std::make_shared<LinkControl>(link.control ? link.control->executor() : boost::asio::any_io_executor{},
                                               std::weak_ptr<net::WebSocket>{});
  return link;
}

// Matches by address first, then by the tunnel endpoint id in the peer's metadata, so a peer
// linked over plain TCP still matches its tunnel source.
bool link_matches_source(const PeerLink& link, const SourceKey& source) {
  // A link may have no address, as when the peer gave no port; such a link can match only through
  // its endpoint id.
  if (!link.address.empty() && source_matches_address(source, link.address)) return true;
  const auto* tunnel = std::get_if<TunnelSource>(&source);
  return tunnel && link.metadata.tunnel_endpoint_id && *link.metadata.tunnel_endpoint_id == tunnel->endpoint_id;
}

// With an empty membership set nobody counts as admitted, so every link is returned.
std::vector<PeerLink> non_member_links(const std::map<Uuid, PeerLink>& links, const MembershipSet& members) {
  std::vector<PeerLink> out;
  for (const auto& [id, link] : links) {
    if (members.empty() || !members.is_admitted_member(link.identity, id)) out.push_back(link);
  }
  return out;
}

// Drops the node from both link tables, marks its id and last address as removed, closes its
// socket and forgets its pin and conflicts. The three mutexes are taken in turn and never nested.
// No disconnected event is raised here, and a later link_ended for this link finds no entry and
// raises none either.
void PeerTransport::forget_node(const Uuid& node_id) {
  std::string address;
  std::optional<PeerLink> live;
  {
    std::lock_guard lock(links_mutex_);
    if (auto it = links_.find(node_id); it != links_.end()) {
      address = it->second.address;
      // Copied before the erase, because the control is still needed to close the socket once the
      // locks are released.
      live = it->second;
      links_.erase(it);
    } else if (auto closed = closed_links_.find(node_id); closed != closed_links_.end()) {
      address = closed->second.address;
    }
    closed_links_.erase(node_id);
  }
  {
    std::lock_guard lock(state_mutex_);
    if (!address.empty()) removed_addresses_.insert_or_assign(address, node_id);
    removed_.insert(node_id);
  }
  if (live) live->control->close();
  std::unique_lock pins(pins_mutex_);
  pins_.erase(node_id);
  conflicts_.erase(node_id);
}

// Clears the marks set by forget_node but does not bring back the pin. Addresses are found by the
// node stored with them, so if another node was later removed at the same address, that entry
// stays.
void PeerTransport::readmit_node(const Uuid& node_id) {
  std::lock_guard lock(state_mutex_);
  removed_.erase(node_id);
  std::erase_if(removed_addresses_, [&](const auto& entry) { return entry.second == node_id; });
}

std::vector<NodeCommand> PeerTransport::own_node_commands() const {
  std::lock_guard lock(state_mutex_);
  return own_node_commands_;
}

void PeerTransport::set_own_node_commands(std::vector<NodeCommand> commands) {
  std::lock_guard lock(state_mutex_);
  settings_.metadata.commands = commands;  // the next hello carries the new list
  own_node_commands_ = std::move(commands);
}

// The callback runs under state_mutex_, so it must not call transport methods that take that lock.
void PeerTransport::update_own_metadata(const std::function<void(NodeMetadata&)>& change) {
  std::lock_guard lock(state_mutex_);
  change(settings_.metadata);
}

void PeerTransport::set_tunnel_endpoint(std::shared_ptr<TunnelEndpoint> endpoint) {
  // Declared ahead of the lock so that it is destroyed after it: if this was the last reference,
  // the old endpoint is torn down with state_mutex_ already released.
  std::shared_ptr<TunnelEndpoint> old;
  std::lock_guard lock(state_mutex_);
  old = std::exchange(tunnel_endpoint_, std::move(endpoint));
}

void PeerTransport::set_tunnel_dialer(std::shared_ptr<TunnelDialer> dialer) {
  std::lock_guard lock(state_mutex_);
  tunnel_dialer_ = std::move(dialer);
}

// The transport does not keep the dialer alive, so this gives null once its owners have let it go.
std::shared_ptr<TunnelDialer> PeerTransport::tunnel_dialer() const {
  std::lock_guard lock(state_mutex_);
  return tunnel_dialer_.lock();
}

// The map is a copy, but its links still share lanes and control with the live ones, so closing a
// control from the copy closes the real link.
std::map<Uuid, PeerLink> PeerTransport::link_details_by_node() const {
  std::lock_guard lock(links_mutex_);
  return links_;
}

std::vector<PeerLink> PeerTransport::linked_links() const {
  std::lock_guard lock(links_mutex_);
  std::vector<PeerLink> out;
  for (const auto& [id, link] : links_) out.push_back(link);
  return out;
}

// Live links come first, then closed ones. A peer that reconnects can still have its old record in
// closed_links_, so the check on links_ keeps it from being listed twice.
std::vector<PeerLink> PeerTransport::known_peers() const {
  std::lock_guard lock(links_mutex_);
  std::vector<PeerLink> out;
  for (const auto& [id, link] : links_) out.push_back(link);
  for (const auto& [id, link] : closed_links_)
    if (!links_.contains(id)) out.push_back(link);
  return out;
}

// Skips closed records whose peer is linked again, for the same reason as known_peers.
std::vector<PeerLink> PeerTransport::departed_links() const {
  std::lock_guard lock(links_mutex_);
  std::vector<PeerLink> out;
  for (const auto& [id, link] : closed_links_)
    if (!links_.contains(id)) out.push_back(link);
  return out;
}

bool PeerTransport::is_linked_address(const std::string& address) const {
  std::lock_guard lock(links_mutex_);
  for (const auto& [id, link] : links_)
    if (link.address == address) return true;
  return false;
}

bool PeerTransport::has_link(const Uuid& peer) const {
  std::lock_guard lock(links_mutex_);
  return links_.contains(peer);
}

std::vector<MemberRecord> PeerTransport::member_records() const {
  std::lock_guard lock(state_mutex_);
  return members_.sorted_member_records();
}

// These go into pruned_addresses_, which take_pruned consumes, and not into removed_addresses_,
// which removed_at_address reads.
void PeerTransport::add_removed_addresses(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return;
  std::lock_guard lock(state_mutex_);
  for (const auto& a : addresses) pruned_addresses_.insert(a);
}

// Searches by key and not by node, so a key pinned for any node counts. Tunnel addresses are
// answered before the pins are consulted.
bool PeerTransport::identity_known(std::string_view address, const crypto::Key32& identity) const {
  if (is_tunnel_address(address)) return true;
  std::shared_lock lock(pins_mutex_);
  for (const auto& [node, pin] : pins_)
    if (pin.key == identity) return true;
  return false;
}

bool PeerTransport::is_admitted_member(const crypto::Key32& identity, const Uuid& node_id) const {
  std::lock_guard lock(state_mutex_);
  return members_.is_admitted_member(identity, node_id);
}

void PeerTransport::update_peer_commands(const Uuid& peer, std::vector<NodeCommand> commands) {
  std::lock_guard lock(links_mutex_);
  // Copied here and moved only in the next step, since the peer may be in both tables.
  if (auto it = links_.find(peer); it != links_.end()) it->second.metadata.commands = commands;
  if (auto it = closed_links_.find(peer); it != closed_links_.end()) it->second.metadata.commands = std::move(commands);
}

// Replaces all four values in both the live and the closed record. It does not merge: an absent
// value clears what was stored. The helper copies its inputs because it may run twice.
void PeerTransport::update_peer_defaults(const Uuid& peer, std::optional<std::string> pty_shell,
                                         std::optional<std::string> session_user, std::optional<std::string> agent_dir,
                                         std::optional<std::string> workspaces_dir) {
  auto apply = [&](NodeMetadata& m) {
    m.default_pty_shell = pty_shell;
    m.default_session_user = session_user;
    m.default_agent_dir = agent_dir;
    m.agent_workspaces_dir = workspaces_dir;
  };
  std::lock_guard lock(links_mutex_);
  if (auto it = links_.find(peer); it != links_.end()) apply(it->second.metadata);
  if (auto it = closed_links_.find(peer); it != closed_links_.end()) apply(it->second.metadata);
}

void PeerTransport::update_peer_cli_version(const Uuid& peer, std::optional<std::string> version) {
  std::lock_guard lock(links_mutex_);
  if (auto it = links_.find(peer); it != links_.end()) it->second.metadata.cli_version = std::move(version);
}

// Changes the live record only; the closed one gets the name when the link ends and its metadata
// is carried over.
void PeerTransport::update_peer_display_name(const Uuid& peer, std::optional<std::string> name) {
  std::lock_guard lock(links_mutex_);
  if (auto it = links_.find(peer); it != links_.end()) it->second.metadata.display_name = std::move(name);
}

void PeerTransport::store_peer_metrics(const Uuid& peer, NodeMetricsSample sample) {
  std::lock_guard lock(state_mutex_);
  peer_metrics_.insert_or_assign(peer, std::move(sample));
}

void PeerTransport::store_peer_storage(const Uuid& peer, NodeStorageInfo storage) {
  std::lock_guard lock(state_mutex_);
  peer_storage_.insert_or_assign(peer, std::move(storage));
}

std::optional<NodeMetricsSample> PeerTransport::peer_metrics(const Uuid& peer) const {
  std::lock_guard lock(state_mutex_);
  auto it = peer_metrics_.find(peer);
  if (it == peer_metrics_.end()) return std::nullopt;
  return it->second;
}

std::optional<NodeStorageInfo> PeerTransport::peer_storage(const Uuid& peer) const {
  std::lock_guard lock(state_mutex_);
  auto it = peer_storage_.find(peer);
  if (it == peer_storage_.end()) return std::nullopt;
  return it->second;
}

// Counts each peer's overload disconnects that survive pruning. Reading also cleans up: expired
// stamps are dropped, and a peer with none left loses its entry and is missing from the result.
std::map<Uuid, std::size_t> PeerTransport::overload_history() {
  const auto now = clock_->now_system();
  std::lock_guard lock(state_mutex_);
  std::map<Uuid, std::size_t> out;
  for (auto it = overload_history_.begin(); it != overload_history_.end();) {
    prune_overload_stamps(it->second, now);
    if (it->second.empty()) {
      // Erase already returns the next entry, so the iterator is advanced only on the path that
      // keeps one.
      it = overload_history_.erase(it);
      continue;
    }
    out.emplace(it->first, it->second.size());
    ++it;
  }
  return out;
}

// Counts resets under state_mutex_ first, then looks up names under links_mutex_, so the two locks
// are never held together.
std::vector<std::pair<std::string, std::uint64_t>> PeerTransport::link_resets() {
  const auto now = clock_->now_system();
  std::map<Uuid, std::uint64_t> counts;
  {
    std::lock_guard lock(state_mutex_);
    for (auto it = link_reset_history_.begin(); it != link_reset_history_.end();) {
      prune_overload_stamps(it->second, now);
      if (it->second.empty()) {
        it = link_reset_history_.erase(it);
        continue;
      }
      counts.emplace(it->first, it->second.size());
      ++it;
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> out;
  std::lock_guard lock(links_mutex_);
  for (const auto& [peer, count] : counts) {
    std::optional<std::string> name;
    if (auto it = links_.find(peer); it != links_.end()) name = it->second.metadata.display_name;
    // The closed record is asked only when the live one gave no name. A live name that is set but
    // empty stops this lookup, and the peer is then shown by its id.
    if (auto it = closed_links_.find(peer); !name && it != closed_links_.end()) name = it->second.metadata.display_name;
    out.emplace_back(name && !name->empty() ? *name : peer.to_string(), count);
  }
  return out;
}

void PeerTransport::add_own_address(std::string address) {
  std::lock_guard lock(state_mutex_);
  own_addresses_.insert(std::move(address));
}

bool PeerTransport::is_own_address(const std::string& address) const {
  std::lock_guard lock(state_mutex_);
  return own_addresses_.contains(address);
}

void PeerTransport::prune_address(std::string address) {
  std::lock_guard lock(state_mutex_);
  pruned_addresses_.insert(std::move(address));
}

// Tests and clears in one step under the lock, so one prune is reported to a single caller and a
// second call gives false until the address is pruned again.
bool PeerTransport::take_pruned(const std::string& address) {
  std::lock_guard lock(state_mutex_);
  return pruned_addresses_.erase(address) > 0;
}

void PeerTransport::unprune(const std::string& address) {
  std::lock_guard lock(state_mutex_);
  pruned_addresses_.erase(address);
}

// Returns false only when asked to check and the address is already present. Without the check it
// always reports true, so a caller replacing its own loop is not turned away.
bool PeerTransport::add_running_loop(const std::string& address, bool check_duplicate) {
  std::lock_guard lock(state_mutex_);
  if (check_duplicate && running_loops_.contains(address)) {
    kLog.debug("reconnect loop already running - skipping duplicate", {log::kv("addr", address)});
    return false;
  }
  running_loops_.insert(address);
  return true;
}

void PeerTransport::remove_running_loop(const std::string& address) {
  std::lock_guard lock(state_mutex_);
  // Erasing by iterator takes out one entry per call, where erasing by key would remove all equal
  // ones.
  if (auto it = running_loops_.find(address); it != running_loops_.end()) running_loops_.erase(it);
}

std::set<std::string> PeerTransport::running_loops() const {
  std::lock_guard lock(state_mutex_);
  return {running_loops_.begin(), running_loops_.end()};
}

// Adds to what is already expected; configured_dials_started later clears the whole set at once.
void PeerTransport::expect_configured_dials(std::vector<std::string> addresses) {
  std::lock_guard lock(state_mutex_);
  configured_dials_.insert(std::make_move_iterator(addresses.begin()), std::make_move_iterator(addresses.end()));
}

void PeerTransport::configured_dials_started() {
  std::lock_guard lock(state_mutex_);
  configured_dials_.clear();
}

std::optional<Uuid> PeerTransport::removed_at_address(const std::string& address) const {
  std::lock_guard lock(state_mutex_);
  auto it = removed_addresses_.find(address);
  if (it == removed_addresses_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t PeerTransport::note_membership_refusal(const std::string& address) {
  std::lock_guard lock(state_mutex_);
  // A missing entry starts at zero, so the first refusal returns 1.
  return ++membership_refusals_[address];
}

void PeerTransport::clear_membership_refusals(const std::string& address) {
  std::lock_guard lock(state_mutex_);
  membership_refusals_.erase(address);
}

// True only if at least one loop runs and every running address has reached
// kRefusalsBeforeSelfHealing. A single address with no refusals on record, for instance after
// clear_membership_refusals, makes it false.
bool PeerTransport::all_running_loops_refused() const {
  std::lock_guard lock(state_mutex_);
  if (running_loops_.empty()) return false;
  for (const auto& address : running_loops_) {
    auto it = membership_refusals_.find(address);
    if (it == membership_refusals_.end() || it->second < kRefusalsBeforeSelfHealing) return false;
  }
  return true;
}

// Answers true for the first refusal at an address and then at most once an hour. After a warning
// at 0 s, a call at 3599 s gets false and one at 3600 s gets true and restarts the hour. Calls
// that get false do not move the stored time.
bool PeerTransport::identity_refusal_warning_due(const std::string& address) {
  const auto now = clock_->now_steady();
  std::lock_guard lock(state_mutex_);
  auto [it, fresh] = identity_refusal_warnings_.try_emplace(address, now);
  if (fresh) return true;
  if (now - it->second < kIdentityWarningEvery) return false;
  it->second = now;
  return true;
}

std::optional<std::string> PeerTransport::tunnel_relay_for(const std::string& endpoint_id) const {
  std::lock_guard lock(state_mutex_);
  auto it = tunnel_relays_.find(endpoint_id);
  if (it == tunnel_relays_.end()) return std::nullopt;
  return it->second;
}

void PeerTransport::note_tunnel_relay(const std::string& endpoint_id, const std::string& relay) {
  std::lock_guard lock(state_mutex_);
  tunnel_relays_.insert_or_assign(endpoint_id, relay);
}

// Runs the callback without holding a lock, and does nothing if none was set.
void PeerTransport::signal_all_peers_refused() {
  if (events_.all_peers_refused) events_.all_peers_refused();
}

}  // namespace wendro::cluster
