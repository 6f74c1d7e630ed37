/*
 * Checks a signed text against pinned keys, and makes such signatures. A signature only selects a
 * key by its id; the public key comes from the pinned set, and one valid signature is enough.
 */
#include "util/update/release/signature.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "util/crypto/ed25519.hpp"
#include "util/crypto/hex.hpp"

namespace wendro::update {

Result<std::string> verify_release_signature(crypto::ByteView signed_bytes, std::span<const ReleaseSignature> signatures,
                                             std::span<const PinnedReleaseKey> keys) {
  if (signatures.empty()) return fail("no signatures: this is not a signed Wendro release document");
  std::vector<std::string> labels;
  for (const ReleaseSignature& s : signatures) {
    // The label goes into the error text, so an id that isn't 16 lowercase hex characters is
    // replaced.
    labels.push_back(crypto::is_lower_hex_of(s.key_id, 16) ? s.key_id : "<malformed>");
    const PinnedReleaseKey* key = nullptr;
    for (const auto& k : keys)
      if (k.key_id == s.key_id) {
        key = &k;
        break;
      }
    // Skips to the next signature instead of failing. The length check also makes the decode below
    // yield exactly the 64 bytes that sig holds.
    if (!key || !crypto::is_lower_hex_of(s.sig, 128)) continue;
    auto bytes = crypto::hex_decode_lower(s.sig);
    crypto::Signature64 sig{};
    std::copy(bytes->begin(), bytes->end(), sig.begin());
    if (crypto::ed25519_verify(key->public_key, signed_bytes, sig)) return key->key_id;
  }
  std::vector<std::string> trusted;
  for (const auto& k : keys) trusted.push_back(k.key_id);
  return failf("no valid signature from a trusted key (signatures from: {}; trusted: {})", fmt::join(labels, ", "),
               fmt::join(trusted, ", "));
}

ReleaseSignature sign_release_text(const crypto::Key32& seed, std::string_view key_id, std::string_view text) {
  auto sig = crypto::ed25519_sign(seed, crypto::as_bytes(text));
  if (!sig) std::abort();
  return {std::string(key_id), crypto::hex_encode(*sig)};
}

}  // namespace wendro::update
