#pragma once
// Signatures of cluster membership records: a fixed binary rendering of the record's fields,
// signed by the issuing node's identity key.

#include <cstdint>
#include <string>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"
#include "util/identity/node_identity.hpp"
#include "util/uuid.hpp"

namespace wendro::membership {

struct MemberRecord {
  Uuid node_id;
  std::string identity;         // 64 lowercase hex characters
  bool admitted = false;
  std::uint64_t updated_at = 0;  // Unix milliseconds
  Uuid issuer;
  std::string issuer_identity;  // 64 lowercase hex characters
  std::string signature;        // 128 lowercase hex characters
  bool operator==(const MemberRecord&) const = default;
};

inline constexpr std::string_view kMemberRecordLabel = "wendro/member/v1";  // 16 bytes
inline constexpr std::size_t kSignedMemberSize = 122;

std::array<std::uint8_t, kSignedMemberSize> member_signed_message(const crypto::Key32& identity, const Uuid& node_id,
                                                                  bool admitted, std::uint64_t updated_at,
                                                                  const Uuid& issuer,
                                                                  const crypto::Key32& issuer_identity);

MemberRecord sign_member_record(const identity::IdentityKeyPair& issuer_pair, const Uuid& issuer, const Uuid& node_id,
                                const crypto::Key32& identity, bool admitted, std::uint64_t updated_at);

struct VerifiedMemberKeys {
  crypto::Key32 identity;
  crypto::Key32 issuer_identity;
};
Result<VerifiedMemberKeys> verify_member_record(const MemberRecord& record);

}  // namespace wendro::membership
