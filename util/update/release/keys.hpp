#pragma once
// The pinned release keys: the only root of trust for update artifacts, offered client builds
// and signed feature flags. The key document is compiled into the build; nothing at run time
// (setting, variable or file) can add to it or replace it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::update {

// `test`: the published test key, trusted by test builds only.
enum class KeyRole { current, next, test };
// "current", "next" or "test".
std::string_view key_role_name(KeyRole role);

struct PinnedReleaseKey {
  std::string key_id;  // 16 lowercase hex characters
  crypto::Key32 public_key{};
  KeyRole role = KeyRole::current;
  bool operator==(const PinnedReleaseKey&) const = default;
};

// The id of the publicly known test key; a document that pins it is refused.
inline constexpr std::string_view kTestReleaseKeyId = "21fe31dfa154a261";
// The published test key's seed (the first Ed25519 example key of RFC 8032). Anyone can sign
// with it, which is why only test builds may trust it.
inline constexpr std::string_view kTestReleaseKeySeedHex =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// First 8 bytes of SHA-256 of the raw key, as 16 lowercase hex characters.
std::string release_key_id(const crypto::Key32& public_key);

// Reads a key document ({"keys": [{"key_id", "role", "public_key"}, ...]}).
Result<std::vector<PinnedReleaseKey>> load_pinned_release_keys(std::string_view document);
// The compiled-in document, parsed once; the same outcome on every call.
Result<std::vector<PinnedReleaseKey>> pinned_release_keys();
// The key set verification uses by default: the pinned keys, and in test builds only (compiled
// with WENDRO_TRUST_TEST_RELEASE_KEY) the published test key after them.
Result<std::vector<PinnedReleaseKey>> trusted_release_keys();
// True in builds that trust the published test key.
bool trusts_test_release_key();

// Each key as its id and its role in parentheses, joined by ", ":
// "a1b2c3d4e5f60708 (current), 21fe31dfa154a261 (test)".
std::string release_keys_text(std::span<const PinnedReleaseKey> keys);

}  // namespace wendro::update
