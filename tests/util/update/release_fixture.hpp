#pragma once
// Release keys and signed artifacts for tests: a current and a next key with known seeds.

#include <string>
#include <vector>

#include "util/crypto/ed25519.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/update/release/manifest.hpp"

namespace wendro::update::testing {

struct TestKey {
  crypto::Key32 seed{};
  crypto::Key32 public_key{};
  std::string id;
  static TestKey from_fill(std::uint8_t fill) {
    TestKey k;
    k.seed.fill(fill);
    k.public_key = *crypto::ed25519_public_from_seed(k.seed);
    k.id = release_key_id(k.public_key);
    return k;
  }
  static TestKey published() {
    TestKey k;
    k.seed = *crypto::parse_hex32(kTestReleaseKeySeedHex);
    k.public_key = *crypto::ed25519_public_from_seed(k.seed);
    k.id = release_key_id(k.public_key);
    return k;
  }
  std::string entry(std::string_view role) const {
    return "{\"key_id\":\"" + id + "\",\"role\":\"" + std::string(role) + "\",\"public_key\":\"" +
           crypto::hex32(public_key) + "\"}";
  }
};

struct ReleaseFixture {
  TestKey current = TestKey::from_fill(0x11);
  TestKey next = TestKey::from_fill(0x22);
  std::vector<PinnedReleaseKey> keys = *load_pinned_release_keys(
      "{\"keys\":[" + current.entry("current") + "," + next.entry("next") + "]}");

  static RemoteArtifact artifact(ArtifactKind kind = ArtifactKind::cli, std::string version = "1.4.2",
                                 std::string_view bytes = "artifact bytes") {
    RemoteArtifact a;
    a.kind = kind;
    a.platform = "linux-x64";
    a.filename = "wendro";
    a.sha256 = crypto::hex32(crypto::sha256(crypto::as_bytes(bytes)));
    a.size = bytes.size();
    a.url = "wendro";
    a.build_date = "2026-01-02T03:04:05Z";
    a.version = std::move(version);
    return a;
  }
  static RemoteArtifact signed_by(RemoteArtifact a, const TestKey& key) {
    a.signatures.push_back(sign_release_text(key.seed, key.id, *artifact_signing_text(a)));
    return a;
  }
};

}  // namespace wendro::update::testing
