#pragma once
// Release signatures: pure Ed25519 by a pinned key over an exact signed text.

#include <span>
#include <string>
#include <vector>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"
#include "util/update/release/keys.hpp"

namespace wendro::update {

struct ReleaseSignature {
  std::string key_id;  // 16 lowercase hex characters when well-formed
  std::string sig;     // 128 lowercase hex characters when well-formed
  bool operator==(const ReleaseSignature&) const = default;
};

// The key_id of the first pinned key whose signature verifies over `signed_bytes`.
Result<std::string> verify_release_signature(crypto::ByteView signed_bytes, std::span<const ReleaseSignature> signatures,
                                             std::span<const PinnedReleaseKey> keys);

// Signs as a release key would (tests and the release tooling use it).
ReleaseSignature sign_release_text(const crypto::Key32& seed, std::string_view key_id, std::string_view text);

}  // namespace wendro::update
