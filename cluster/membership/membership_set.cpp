#include "cluster/membership/membership_set.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "util/identity/node_identity.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace {

const log::Log kLog("wendro_cluster::membership");

bool stamped_in_future(std::uint64_t updated_at, std::int64_t now_ms) {
  const std::int64_t limit =
      now_ms > std::numeric_limits<std::int64_t>::max() - kMemberFutureSkewMs ? std::numeric_limits<std::int64_t>::max()
                                                                              : now_ms + kMemberFutureSkewMs;
  return updated_at > static_cast<std::uint64_t>(limit);
}

// Every field of the record, so that two keys are equal only for equal records.
std::string record_key(const MemberRecord& r) {
  std::string key;
  key.reserve(r.identity.size() + r.issuer_identity.size() + r.signature.size() + 100);
  key.append(r.node_id.to_string()).append(1, '|').append(r.identity).append(1, '|');
  key.append(r.admitted ? "1|" : "0|").append(std::to_string(r.updated_at)).append(1, '|');
  key.append(r.issuer.to_string()).append(1, '|').append(r.issuer_identity).append(1, '|').append(r.signature);
  return key;
}

}  // namespace

Result<membership::VerifiedMemberKeys> VerifiedMemberRecords::verify(const MemberRecord& record) {
  auto key = record_key(record);
  if (auto it = known_.find(key); it != known_.end()) return it->second;
  auto keys = membership::verify_member_record(record);
  if (!keys) return keys;
  if (known_.size() >= capacity_) known_.clear();
  known_.emplace(std::move(key), *keys);
  return keys;
}

void VerifiedMemberRecords::remember(const MemberRecord& record, const membership::VerifiedMemberKeys& keys) {
  if (known_.size() >= capacity_) known_.clear();
  known_.insert_or_assign(record_key(record), keys);
}

bool member_record_wins(const MemberRecord& a, const MemberRecord& b) {
  if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
  return !a.admitted && b.admitted;
}

bool MembershipSet::insert_member_record(const MemberRecord& record, std::int64_t now_ms) {
  auto keys = verified_.verify(record);
  if (!keys) {
    kLog.warn("skipping an invalid membership record",
              {log::kv("node_id", record.node_id.to_string()), log::kv("error", keys.error().message())});
    return false;
  }
  return store_checked(record, keys->identity, now_ms);
}

bool MembershipSet::insert_signed_record(const MemberRecord& record, const membership::VerifiedMemberKeys& keys,
                                         std::int64_t now_ms) {
  verified_.remember(record, keys);
  return store_checked(record, keys.identity, now_ms);
}

bool MembershipSet::store_checked(const MemberRecord& record, const crypto::Key32& identity, std::int64_t now_ms) {
  if (stamped_in_future(record.updated_at, now_ms)) {
    kLog.warn("skipping a membership record stamped in the future",
              {log::kv("node_id", record.node_id.to_string()), log::kv("updated_at", record.updated_at)});
    return false;
  }
  auto it = records_.find(identity);
  // Only a statement that wins replaces the held one: the same record again changes nothing.
  if (it != records_.end() && !member_record_wins(record, it->second)) return false;
  records_.insert_or_assign(identity, record);
  return true;
}

bool MembershipSet::is_admitted_member(const crypto::Key32& identity, const Uuid& node_id) const {
  auto it = records_.find(identity);
  return it != records_.end() && it->second.admitted && it->second.node_id == node_id;
}

const MemberRecord* MembershipSet::member_record_for(const crypto::Key32& identity) const {
  auto it = records_.find(identity);
  return it == records_.end() ? nullptr : &it->second;
}

std::vector<MemberRecord> MembershipSet::sorted_member_records() const {
  std::vector<MemberRecord> out;
  for (const auto& [key, record] : records_) out.push_back(record);
  // The map is keyed by identity, so among equal node ids the identity order is kept.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.node_id < b.node_id; });
  return out;
}

MembershipSet membership_from_records(const std::vector<MemberRecord>& records) {
  MembershipSet set;
  for (const auto& r : records) set.insert_member_record(r, std::numeric_limits<std::int64_t>::max());
  return set;
}

std::vector<AcceptedMemberRecord> accept_peer_member_records(std::vector<MemberRecord> records, std::int64_t now_ms,
                                                             VerifiedMemberRecords* verified) {
  std::vector<AcceptedMemberRecord> out;
  for (auto& record : records) {
    auto keys = verified ? verified->verify(record) : membership::verify_member_record(record);
    if (!keys) {
      kLog.warn("refusing an invalid membership record from a peer",
                {log::kv("node_id", record.node_id.to_string()), log::kv("error", keys.error().message())});
      continue;
    }
    if (stamped_in_future(record.updated_at, now_ms)) continue;
    out.push_back({std::move(record), keys->identity, keys->issuer_identity});
  }
  return out;
}

std::vector<MemberRecord> merge_membership_from_peer(MembershipSet& set, const std::vector<MemberRecord>& records,
                                                     std::int64_t now_ms, const crypto::Key32& own_identity,
                                                     const std::function<bool(const Uuid&)>& may_control) {
  // The statements about one identity key, best first, each checked only when it is tried: a
  // record the held one (or an accepted better one) beats changes nothing whatever its
  // signature, so it is never checked. Peers send their whole sets, mostly records this node
  // holds, and several queued sets carry several versions of a record that changed: the
  // signature checks were most of a forming cluster's work on its links.
  struct Candidate {
    MemberRecord record;
    std::optional<AcceptedMemberRecord> checked;
  };
  std::map<crypto::Key32, std::vector<Candidate>> groups;
  std::vector<MemberRecord> unreadable;
  for (const auto& r : records) {
    auto key = identity::parse_identity_hex(r.identity);
    if (!key) {
      unreadable.push_back(r);
      continue;
    }
    auto held = set.records_.find(key->key);
    if (held != set.records_.end() && !member_record_wins(r, held->second)) continue;
    auto& group = groups[key->key];
    if (std::none_of(group.begin(), group.end(), [&](const Candidate& c) { return c.record == r; }))
      group.push_back({r, std::nullopt});
  }
  // Refused with their warning, as any record whose signature cannot be checked.
  (void)accept_peer_member_records(std::move(unreadable), now_ms, &set.verified_);
  for (auto& [key, group] : groups)
    std::stable_sort(group.begin(), group.end(),
                     [](const Candidate& a, const Candidate& b) { return member_record_wins(a.record, b.record); });

  std::vector<MemberRecord> accepted;
  bool progress = true;
  while (progress) {
    progress = false;
    for (auto& [key, group] : groups) {
      for (std::size_t i = 0; i < group.size();) {
        auto held = set.records_.find(key);
        // A record already held (or beaten by the held one) is no change: a peer echoing this
        // node's own set back must not count, or every re-announcement would start another.
        if (held != set.records_.end() && !member_record_wins(group[i].record, held->second)) {
          group.resize(i);
          break;
        }
        if (!group[i].checked) {
          auto passed = accept_peer_member_records({group[i].record}, now_ms, &set.verified_);
          if (passed.empty()) {
            group.erase(group.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
          }
          group[i].checked = std::move(passed.front());
        }
        const auto& p = *group[i].checked;
        const auto& r = p.record;
        bool trusted = p.issuer_identity == own_identity ||
                       (!r.admitted && p.issuer_identity == p.identity && r.issuer == r.node_id);
        if (!trusted) {
          auto issuer = set.records_.find(p.issuer_identity);
          trusted = issuer != set.records_.end() && issuer->second.admitted && issuer->second.node_id == r.issuer &&
                    (!may_control || may_control(r.issuer));
        }
        if (!trusted) {
          ++i;  // a lesser statement may come from an issuer this node trusts; this one may yet
          continue;
        }
        set.records_.insert_or_assign(p.identity, r);
        accepted.push_back(r);
        progress = true;
        group.resize(i);
        break;
      }
    }
  }
  for (const auto& [key, group] : groups)
    for (const auto& c : group)
      if (c.checked) {
        kLog.debug("ignoring a membership record from an issuer this node does not trust",
                   {log::kv("node_id", c.record.node_id.to_string()), log::kv("issuer", c.record.issuer.to_string())});
      }
  return accepted;
}

}  // namespace wendro::cluster
