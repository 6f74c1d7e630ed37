#include "daemon/cluster_bridge/membership/roster.hpp"

#include <limits>
#include <set>

#include "cluster/link/membership_sync.hpp"
#include "daemon/config/cluster/peer_addresses.hpp"
#include "daemon/core/logging.hpp"
#include "util/crypto/hex.hpp"
#include "util/membership/member_record.hpp"

namespace wendro::daemon::cluster_bridge {

namespace {

constexpr std::int64_t kFutureSkewMs = 300'000;

const Log& roster_log() {
  static const Log log("wendro_daemon::cluster_bridge");
  return log;
}

}  // namespace

Result<std::vector<PinnedPeer>> pinned_peers_from_settings(const std::vector<config::PeerEntry>& peer_nodes) {
  std::vector<PinnedPeer> pinned;
  for (const auto& entry : peer_nodes) {
    if (!entry.node_id || !entry.identity) continue;
    auto key = identity::parse_identity_hex(*entry.identity);
    if (!key) return std::unexpected(std::move(key.error()).context("a [[cluster.peer_nodes]] identity is malformed"));
    pinned.push_back({*entry.node_id, key->key, entry.identity_updated_at});
  }
  return pinned;
}

std::vector<config::MemberRecord> pinned_peer_member_records(const config::ClusterSection& section,
                                                             const identity::IdentityKeyPair& own, std::int64_t now_ms) {
  std::vector<config::MemberRecord> records;
  if (!section.node_id) return records;
  std::set<Uuid> removed;
  for (const auto& r : section.removed_nodes)
    if (r.removed) removed.insert(r.node_id);
  std::set<crypto::Key32> admitted;
  for (const auto& entry : section.peer_nodes) {
    if (!entry.node_id || !entry.identity) continue;
    auto key = identity::parse_identity_hex(*entry.identity);
    if (!key) continue;
    if (*entry.node_id == *section.node_id || key->key == own.public_key() || removed.contains(*entry.node_id)) continue;
    const std::string hex = key->hex();
    bool named = false;
    for (const auto& m : section.members) named = named || m.identity == hex;
    if (named || !admitted.insert(key->key).second) continue;
    records.push_back(stored_member(cluster::wire_member_record(membership::sign_member_record(
        own, *section.node_id, *entry.node_id, key->key, true, static_cast<std::uint64_t>(now_ms)))));
  }
  return records;
}

bool admit_pinned_peers(config::ClusterSection& section, const identity::IdentityKeyPair& own, std::int64_t now_ms) {
  if (!section.members.empty()) return false;
  auto records = pinned_peer_member_records(section, own, now_ms);
  if (records.empty()) return false;
  roster_log().info("admitting the pinned peers of this cluster as members", {kv("admitted", records.size())});
  section.members = std::move(records);
  return true;
}

std::string_view address_host(std::string_view address) { return config::address_host(address); }

std::optional<std::string> own_peer_address(const config::ClusterSection& section) {
  if (section.advertise_addresses.empty()) return std::nullopt;
  const auto host = address_host(section.advertise_addresses.front());
  if (host.empty()) return std::nullopt;
  return std::string(host) + ":" + std::to_string(section.peer_port);
}

bool record_peer_identity(std::vector<config::PeerEntry>& peer_nodes, const Uuid& node_id,
                             const std::string& identity, std::int64_t stamp_ms, std::int64_t now_ms) {
  for (auto& entry : peer_nodes) {
    if (entry.node_id != node_id) continue;
    if (entry.identity == identity) return false;
    if (stamp_ms > now_ms + kFutureSkewMs) return false;
    if (entry.identity) {
      // A stored identity without a stamp counts as stamp 0; one stamped far ahead as the oldest.
      std::int64_t stored = entry.identity_updated_at.value_or(0);
      if (stored > now_ms + kFutureSkewMs) stored = std::numeric_limits<std::int64_t>::min();
      const bool newer = stamp_ms > stored;
      const bool tie_won = stamp_ms == stored && identity > *entry.identity;
      if (!newer && !tie_won) return false;
    }
    entry.identity = identity;
    entry.identity_updated_at = stamp_ms;
    return true;
  }
  return false;
}

::wendro::MemberRecord wire_member(const config::MemberRecord& r) {
  return {r.node_id, r.identity, r.admitted, r.updated_at, r.issuer, r.issuer_identity, r.signature};
}

config::MemberRecord stored_member(const ::wendro::MemberRecord& r) {
  return {r.node_id, r.identity, r.admitted, r.updated_at, r.issuer, r.issuer_identity, r.signature};
}

::wendro::PeerEntry wire_peer_entry(const config::PeerEntry& e) {
  return {e.node_id, e.name, e.addresses, e.identity, e.identity_updated_at};
}

::wendro::NodeRemoval wire_removal(const config::NodeRemoval& r) { return {r.node_id, r.removed, r.updated_at}; }

}  // namespace wendro::daemon::cluster_bridge
