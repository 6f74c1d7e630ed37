/*
 * Issues and reads member certificates: a prefix, a base64url JSON payload, a dot and a base64url
 * signature. The payload names its issuer, whose key signs it together with a fixed label. Reading
 * reverses the steps and accepts the result only if that issuer is among the trusted identities
 * and the signature verifies. The expiry is returned without being compared with the clock.
 */
#include "util/identity/member_certificate.hpp"

#include <algorithm>

#include "util/base64.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::identity {

namespace {

// Part of what is signed: changing it makes every certificate issued before fail to verify.
constexpr std::string_view kSignedLabel = "wendro/member-certificate/v1";

// The label ties a signature to this purpose, so one made by the same key over other data does not
// pass as a certificate. The zero byte marks where the label ends.
crypto::Bytes signed_bytes(std::string_view payload) {
  crypto::Bytes out(kSignedLabel.begin(), kSignedLabel.end());
  out.push_back(0);
  crypto::append(out, crypto::as_bytes(payload));
  return out;
}

Result<MemberCertificate> payload_fields(std::string_view payload) {
  auto doc = json::parse(payload);
  if (!doc || !doc->is_object()) return fail("not a member certificate");
  const json::Value* account = doc->find("account_id");
  const json::Value* expires = doc->find("expires_at_ms");
  const json::Value* issuer = doc->find("issuer");
  // Exactly three members, with all three names found, rules out both extra and repeated fields.
  if (doc->as_object().size() != 3 || !account || !account->is_string() || account->as_string().empty() || !expires ||
      !(expires->is_unsigned() || expires->is_signed()) || !issuer || !issuer->is_string())
    return fail("not a member certificate");
  auto key = parse_identity_hex(issuer->as_string());
  if (!key) return fail("not a member certificate");
  MemberCertificate cert;
  cert.account_id = account->as_string();
  if (expires->is_signed()) {
    cert.expires_at_ms = expires->as_signed();
  } else {
    // 9223372036854775807 is the largest value accepted; the cast below would turn one more into a
    // negative time.
    if (expires->as_unsigned() > static_cast<std::uint64_t>(INT64_MAX)) return fail("not a member certificate");
    cert.expires_at_ms = static_cast<std::int64_t>(expires->as_unsigned());
  }
  cert.issuer = *key;
  return cert;
}

}  // namespace

std::string issue_member_certificate(const IdentityKeyPair& issuer, const std::string& account_id,
                                     std::int64_t expires_at_ms) {
  json::Object fields;
  fields.push_back(json::Member{"account_id", json::Value(account_id)});
  fields.push_back(json::Member{"expires_at_ms", json::Value::integer(expires_at_ms)});
  fields.push_back(json::Member{"issuer", json::Value(issuer.identity().hex())});
  // The signature covers this exact text, so the same string is both signed and encoded.
  const std::string payload = json::to_compact(json::Value(std::move(fields)));
  const auto signature = sign_with_identity(issuer, signed_bytes(payload));
  return std::string(kMemberCertificatePrefix) + base64::encode_url(crypto::as_bytes(payload)) + "." +
         base64::encode_url(signature);
}

Result<MemberCertificate> read_member_certificate(std::string_view text, std::span<const NodeIdentity> trusted) {
  if (!text.starts_with(kMemberCertificatePrefix)) return fail("not a member certificate");
  text.remove_prefix(kMemberCertificatePrefix.size());
  // The base64url alphabet has no dot, so the first one after the prefix separates payload and
  // signature.
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return fail("not a member certificate");
  auto payload = base64::decode_url(text.substr(0, dot));
  auto signature = base64::decode_url(text.substr(dot + 1));
  // The size check also protects the copy into the fixed array of 64 bytes further down.
  if (!payload || !signature || signature->size() != 64) return fail("not a member certificate");
  const std::string payload_text(payload->begin(), payload->end());
  auto cert = payload_fields(payload_text);
  if (!cert) return cert;
  // The issuer comes from the payload itself, so a valid signature alone would prove nothing:
  // anyone could sign with a key of their own.
  if (std::ranges::find(trusted, cert->issuer) == trusted.end()) return fail("member certificate from an untrusted issuer");
  crypto::Signature64 sig{};
  std::ranges::copy(*signature, sig.begin());
  // Verifies the decoded bytes as received, not a rewritten form of the fields, so differences in
  // JSON spacing or member order cannot break a valid signature.
  if (!verify_identity_signature(cert->issuer, signed_bytes(payload_text), sig))
    return fail("member certificate signature does not verify");
  return cert;
}

}  // namespace wendro::identity
