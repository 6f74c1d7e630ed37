/*
 * Derives a node's signing key, writes a grant as signed text and reads such text back. Encoding
 * and decoding share signature_text, so both cover the same bytes: the prefix and the encoded
 * grant, without the dot that follows. A separate path reads the claimed session without any key.
 */
#include "protocol/session/credential.hpp"

#include <array>

#include "protocol/rec/rec.hpp"
#include "util/base64.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/secure.hpp"

namespace wendro {
namespace {

// 28 bytes, ending in a line feed; the same on every node.
constexpr std::string_view kSigningLabel = "wendro session credential 1\n";
// Changing the label changes each derived key, so credentials signed before are refused; the
// assertion catches only a changed length.
static_assert(kSigningLabel.size() == 28);

std::string signature_text(const crypto::Key32& key, std::string_view signed_part) {
  return base64::encode_url(crypto::hmac_sha256(key, crypto::as_bytes(signed_part)));
}

}  // namespace

crypto::Key32 session_signing_key(std::string_view admin_token, std::string_view scope) {
  std::array<crypto::ByteView, 2> parts{crypto::as_bytes(kSigningLabel), crypto::as_bytes(scope)};
  return crypto::hmac_sha256_parts(crypto::as_bytes(admin_token), parts);
}

std::string encode_session_credential(const crypto::Key32& key, const SessionGrant& grant) {
  std::string text(kSessionCredentialPrefix);
  text += base64::encode_url(crypto::as_bytes(rec::to_json(grant)));
  // Signed before the dot is added, because decoding takes the signed part up to that dot, not
  // including it.
  std::string sig = signature_text(key, text);
  text += '.';
  text += sig;
  return text;
}

std::optional<Uuid> claimed_credential_session(std::string_view text) {
  if (text.size() > kSessionCredentialMaxBytes || !is_session_credential_text(text)) return std::nullopt;
  auto body = text.substr(kSessionCredentialPrefix.size());
  auto dot = body.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto json = base64::decode_url(body.substr(0, dot));
  if (!json) return std::nullopt;
  auto grant = rec::read_text<SessionGrant>(crypto::as_text(*json));
  if (!grant) return std::nullopt;
  // Also empty for a grant that reads well but names no session.
  return grant->sid;
}

std::expected<SessionGrant, CredentialRefusal> decode_session_credential(const crypto::Key32& key,
                                                                        std::string_view text) {
  using enum CredentialRefusal;
  if (text.size() > kSessionCredentialMaxBytes || !is_session_credential_text(text)) return std::unexpected(malformed);
  auto body = text.substr(kSessionCredentialPrefix.size());
  auto dot = body.find('.');
  // The base64url alphabet has no dot, so a second one cannot come from encoding.
  if (dot == std::string_view::npos || body.find('.', dot + 1) != std::string_view::npos)
    return std::unexpected(malformed);
  // With the dot at index 40 of body, the signed part is the first 45 characters of text and the
  // signature starts at index 46.
  auto signed_part = text.substr(0, kSessionCredentialPrefix.size() + dot);
  auto presented = body.substr(dot + 1);
  if (!crypto::constant_time_eq(presented, signature_text(key, signed_part))) return std::unexpected(bad_signature);
  auto json = base64::decode_url(body.substr(0, dot));
  if (!json) return std::unexpected(bad_grant);
  auto grant = rec::read_text<SessionGrant>(crypto::as_text(*json));
  if (!grant) return std::unexpected(bad_grant);
  return *grant;
}

}  // namespace wendro
