#pragma once
// A team member's certificate: the member's account id and the moment it stops being valid,
// signed with the Ed25519 identity key of a node of the cluster. Its text form is
//   "mbr1." base64url(payload) "." base64url(signature)
// where the payload is the compact JSON object {"account_id", "expires_at_ms", "issuer"} (the
// issuer's public key, 64 lowercase hex characters) and the signature covers the label
// "wendro/member-certificate/v1", one zero byte, then the payload's bytes as they were sent.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::identity {

inline constexpr std::string_view kMemberCertificatePrefix = "mbr1.";

struct MemberCertificate {
  std::string account_id;
  std::int64_t expires_at_ms = 0;  // ms since the Unix epoch
  NodeIdentity issuer;
};

std::string issue_member_certificate(const IdentityKeyPair& issuer, const std::string& account_id,
                                     std::int64_t expires_at_ms);

// The certificate when its form is exact, its issuer is one of `trusted` and its signature
// verifies; its expiry is the caller's to judge. Errors: "not a member certificate",
// "member certificate from an untrusted issuer", "member certificate signature does not verify".
Result<MemberCertificate> read_member_certificate(std::string_view text, std::span<const NodeIdentity> trusted);

}  // namespace wendro::identity
