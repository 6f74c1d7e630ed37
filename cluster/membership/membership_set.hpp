#pragma once
// The cluster's members: one signed record per identity key, the newer statement winning (a
// revocation wins a tie). Records from a peer are taken only when this node trusts their
// issuer: itself, the member revoking itself, or an admitted member allowed to act on this
// node; a chain of admissions may arrive in any order.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/crypto/bytes.hpp"
#include "util/membership/member_record.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

using membership::MemberRecord;

// Statements stamped further ahead than this are refused.
inline constexpr std::int64_t kMemberFutureSkewMs = 300'000;

// True when `a` wins over `b`, both statements about one identity key.
bool member_record_wins(const MemberRecord& a, const MemberRecord& b);

// The records whose signatures this node has already checked, with the keys they decoded. A
// node whose set changes sends the whole set to every peer again, so while a cluster forms
// each peer receives the same records many times over; checking each signature once keeps the
// merge (under the transport's lock) from spending the join on repeated checks. A record is
// known only by all of its fields, so one altered in any way is checked afresh. Bounded: when
// full it starts over.
class VerifiedMemberRecords {
 public:
  explicit VerifiedMemberRecords(std::size_t capacity = 4096) : capacity_(capacity) {}
  // `membership::verify_member_record`, remembered when it succeeds.
  Result<membership::VerifiedMemberKeys> verify(const MemberRecord& record);
  // A record this node has just signed: its keys are known without a check.
  void remember(const MemberRecord& record, const membership::VerifiedMemberKeys& keys);
  std::size_t size() const { return known_.size(); }

 private:
  std::size_t capacity_;
  std::unordered_map<std::string, membership::VerifiedMemberKeys> known_;
};

class MembershipSet {
 public:
  // Verifies and stores a record unless the one held wins; true when it was stored.
  bool insert_member_record(const MemberRecord& record, std::int64_t now_ms);
  // The same for a record this node has just signed with `keys`: its own signature is not
  // checked again (a start signs a record for every pinned peer and stores them all).
  bool insert_signed_record(const MemberRecord& record, const membership::VerifiedMemberKeys& keys, std::int64_t now_ms);
  bool is_admitted_member(const crypto::Key32& identity, const Uuid& node_id) const;
  const MemberRecord* member_record_for(const crypto::Key32& identity) const;
  // By node id, then identity.
  std::vector<MemberRecord> sorted_member_records() const;
  bool empty() const { return records_.empty(); }
  std::size_t size() const { return records_.size(); }

 private:
  friend std::vector<MemberRecord> merge_membership_from_peer(MembershipSet&, const std::vector<MemberRecord>&,
                                                              std::int64_t, const crypto::Key32&,
                                                              const std::function<bool(const Uuid&)>&);
  bool store_checked(const MemberRecord& record, const crypto::Key32& identity, std::int64_t now_ms);

  std::map<crypto::Key32, MemberRecord> records_;
  VerifiedMemberRecords verified_;
};

// A peer's record that passed the batch checks, with the keys its verification decoded.
struct AcceptedMemberRecord {
  MemberRecord record;
  crypto::Key32 identity{};
  crypto::Key32 issuer_identity{};
};
// The records of one peer batch that may go on to the merge, in input order: a record whose
// signature does not verify is dropped with a WARN; one stamped more than five minutes after
// `now_ms` is dropped silently. With `verified`, a record checked before is not checked again.
std::vector<AcceptedMemberRecord> accept_peer_member_records(std::vector<MemberRecord> records, std::int64_t now_ms,
                                                             VerifiedMemberRecords* verified = nullptr);

// A set of this node's own stored records (no clock check: they were accepted before).
MembershipSet membership_from_records(const std::vector<MemberRecord>& records);

// Merges a peer's records in passes; the accepted ones, in order. `may_control` says whether
// the issuing node may act on this node.
std::vector<MemberRecord> merge_membership_from_peer(MembershipSet& set, const std::vector<MemberRecord>& records,
                                                     std::int64_t now_ms, const crypto::Key32& own_identity,
                                                     const std::function<bool(const Uuid&)>& may_control);

}  // namespace wendro::cluster
