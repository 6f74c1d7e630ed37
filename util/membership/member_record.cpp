/*
 * Renders a membership record's fields into one fixed-size message and signs or checks that
 * message with an identity key. Signing and verifying build it through the same function, so a
 * change to its layout makes signatures already issued fail. Signing starts from raw keys and
 * stores them as hex; verifying decodes that hex before rebuilding the message.
 */
#include "util/membership/member_record.hpp"

#include <algorithm>

#include "util/crypto/hex.hpp"

namespace wendro::membership {

std::array<std::uint8_t, kSignedMemberSize> member_signed_message(const crypto::Key32& identity, const Uuid& node_id,
                                                                  bool admitted, std::uint64_t updated_at,
                                                                  const Uuid& issuer,
                                                                  const crypto::Key32& issuer_identity) {
  // The label and its zero byte take 17 bytes; 32 + 16 + 1 + 8 + 16 + 32 for the fields bring it
  // to 122. The copies check no bound, so a longer label would overrun the array.
  static_assert(kMemberRecordLabel.size() == 16);
  std::array<std::uint8_t, kSignedMemberSize> m{};
  auto out = m.begin();
  out = std::copy(kMemberRecordLabel.begin(), kMemberRecordLabel.end(), out);
  *out++ = 0;
  out = std::copy(identity.begin(), identity.end(), out);
  out = std::copy(node_id.bytes().begin(), node_id.bytes().end(), out);
  *out++ = admitted ? 1 : 0;
  // Most significant byte first on every host: 0x0102 becomes six zero bytes, then 01 02.
  for (int shift = 56; shift >= 0; shift -= 8) *out++ = static_cast<std::uint8_t>(updated_at >> shift);
  out = std::copy(issuer.bytes().begin(), issuer.bytes().end(), out);
  std::copy(issuer_identity.begin(), issuer_identity.end(), out);
  return m;
}

MemberRecord sign_member_record(const identity::IdentityKeyPair& issuer_pair, const Uuid& issuer, const Uuid& node_id,
                                const crypto::Key32& identity, bool admitted, std::uint64_t updated_at) {
  auto message =
      member_signed_message(identity, node_id, admitted, updated_at, issuer, issuer_pair.public_key());
  auto sig = identity::sign_with_identity(issuer_pair, message);
  return MemberRecord{node_id, crypto::hex32(identity), admitted, updated_at, issuer,
                      crypto::hex32(issuer_pair.public_key()), crypto::hex_encode(sig)};
}

Result<VerifiedMemberKeys> verify_member_record(const MemberRecord& record) {
  auto identity = identity::parse_identity_hex(record.identity);
  if (!identity) return std::unexpected(identity.error());
  auto issuer_identity = identity::parse_identity_hex(record.issuer_identity);
  if (!issuer_identity) return std::unexpected(issuer_identity.error());
  auto sig_bytes = crypto::hex_decode_lower(record.signature);
  // The length must be settled here, since the copy below fills a fixed array.
  if (!sig_bytes || sig_bytes->size() != 64) return fail("member record signature must be 128 lowercase hex characters");
  crypto::Signature64 sig{};
  std::copy(sig_bytes->begin(), sig_bytes->end(), sig.begin());
  auto message = member_signed_message(identity->key, record.node_id, record.admitted, record.updated_at,
                                       record.issuer, issuer_identity->key);
  // The key comes from the record itself, so success shows that its holder signed these fields,
  // not that this issuer may admit members.
  if (!identity::verify_identity_signature(*issuer_identity, message, sig))
    return fail("member record signature does not verify");
  return VerifiedMemberKeys{identity->key, issuer_identity->key};
}

}  // namespace wendro::membership
