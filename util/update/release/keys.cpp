/*
 * Reads and checks the release key document and supplies the key set that signatures are verified
 * against. load_pinned_release_keys parses the text, passes each entry to read_key and then checks
 * rules that span entries. pinned_release_keys runs this once on the compiled-in document and
 * keeps the outcome, error included, for later calls. trusted_release_keys builds on a copy of it,
 * adding the test key when the build macro is defined. One bad entry rejects the whole document.
 */
#include "util/update/release/keys.hpp"

#include <mutex>

#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/ed25519.hpp"
#include "util/json/parser.hpp"
#include "util/text/quote_for_error.hpp"
#include "util/update/release/keys_document.hpp"

namespace wendro::update {
namespace {

// Checks run from structure to content: known field names, no repeats, three strings, then the
// format of each value. The index i serves error messages, so keys[1] is the second entry.
Result<PinnedReleaseKey> read_key(const json::Value& v, std::size_t i) {
  if (!v.is_object()) return failf("keys[{}] must be an object", i);
  for (const json::Member& m : v.as_object()) {
    if (m.key != "role" && m.key != "public_key" && m.key != "key_id")
      return failf("keys[{}] has an unexpected field {}", i, text::quote_for_error(m.key));
  }
  // A repeated member would let two readers of the same document disagree.
  const auto& members = v.as_object();
  for (std::size_t a = 0; a < members.size(); ++a)
    for (std::size_t b = a + 1; b < members.size(); ++b)
      if (members[a].key == members[b].key)
        return failf("keys[{}] has a repeated field {}", i, text::quote_for_error(members[a].key));
  for (const char* name : {"key_id", "public_key", "role"}) {
    const json::Value* f = v.find(name);
    if (!f || !f->is_string()) return failf("keys[{}].{} must be a string", i, name);
  }
  // These lookups need no null check, since the loop above has found all three members and seen
  // that they are strings.
  const std::string& key_id = v.find("key_id")->as_string();
  const std::string& public_hex = v.find("public_key")->as_string();
  const std::string& role = v.find("role")->as_string();

  if (role != "current" && role != "next")
    return failf("keys[{}].role must be \"current\" or \"next\", got {}", i, text::quote_for_error(role));
  if (!crypto::is_lower_hex_of(key_id, 16))
    return failf("keys[{}].key_id must be 16 lowercase hex characters, got {}", i, text::quote_for_error(key_id));
  if (!crypto::is_lower_hex_of(public_hex, 64))
    return failf("keys[{}].public_key must be 64 lowercase hex characters", i);
  // 64 hex characters give the 32 raw bytes of the key.
  auto key = crypto::parse_hex32(public_hex);
  if (!key) return std::unexpected(std::move(key.error()).context(fmt::format("keys[{}].public_key", i)));
  // The id is recomputed from the key, so an entry whose id was copied from another key is refused
  // and lookups by id can rely on the match.
  std::string derived = release_key_id(*key);
  if (derived != key_id)
    return failf("keys[{}]: key_id {} does not match its public key (that key's id is {})", i, key_id, derived);
  // The id has just been matched to the key, so comparing the id is enough to recognise the test
  // key.
  if (key_id == kTestReleaseKeyId)
    return failf("keys[{}] pins the published test key; production keys must never include it", i);
  return PinnedReleaseKey{key_id, *key, role == "current" ? KeyRole::current : KeyRole::next};
}

}  // namespace

std::string_view key_role_name(KeyRole role) {
  switch (role) {
    case KeyRole::current: return "current";
    case KeyRole::next: return "next";
    case KeyRole::test: return "test";
  }
  return "current";
}

// The separator is added once out holds text, so an empty span gives an empty string.
std::string release_keys_text(std::span<const PinnedReleaseKey> keys) {
  std::string out;
  for (const auto& key : keys) {
    if (!out.empty()) out += ", ";
    out += key.key_id + " (" + std::string(key_role_name(key.role)) + ")";
  }
  return out;
}

std::string release_key_id(const crypto::Key32& public_key) {
  // Eight digest bytes encode to 16 characters. The view points into a temporary digest that lives
  // until the end of this expression, so it must not be stored.
  return crypto::hex_encode(crypto::ByteView(crypto::sha256(public_key).data(), 8));
}

Result<std::vector<PinnedReleaseKey>> load_pinned_release_keys(std::string_view document) {
  // Drops a leading UTF-8 byte order mark. Positions in parse errors then count from the byte
  // after it.
  if (document.size() > 2 && document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
  auto parsed = json::parse(document);
  if (!parsed) return std::unexpected(Error(json::describe(document, parsed.error())).context("not valid JSON"));
  const json::Value& root = *parsed;
  if (!root.is_object() || root.as_object().size() != 1 || root.as_object()[0].key != "keys" ||
      !root.as_object()[0].value.is_array())
    return fail("must be exactly {\"keys\": [...]}");

  std::vector<PinnedReleaseKey> keys;
  const json::Array& list = root.as_object()[0].value.as_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto key = read_key(list[i], i);
    if (!key) return std::unexpected(key.error());
    // Ids derive from the keys, so this also catches the same key listed under both roles.
    for (const PinnedReleaseKey& earlier : keys)
      if (earlier.key_id == key->key_id) return failf("keys[{}]: key {} is pinned twice", i, key->key_id);
    keys.push_back(std::move(*key));
  }
  std::size_t current = 0, next = 0;
  // read_key yields no role but current and next, so whatever is not current counts as next.
  for (const auto& k : keys) (k.role == KeyRole::current ? current : next)++;
  // An empty list ends here with a count of 0. One current key alone passes, and so does one
  // current with one next.
  if (current != 1) return failf("must pin exactly one current key, found {}", current);
  if (next >= 2) return failf("may pin at most one next key, found {}", next);
  return keys;
}

Result<std::vector<PinnedReleaseKey>> pinned_release_keys() {
  static std::once_flag once;
  static Result<std::vector<PinnedReleaseKey>> outcome;
  // call_once lets concurrent first callers wait until outcome is filled; afterwards it is only
  // read.
  std::call_once(once, [] {
    auto loaded = load_pinned_release_keys(kReleaseKeysDocument);
    outcome = loaded ? std::move(loaded)
                     : failf("the pinned release keys (release-keys.json) are invalid: {}", loaded.error().to_string());
  });
  return outcome;
}

bool trusts_test_release_key() {
#ifdef WENDRO_TRUST_TEST_RELEASE_KEY
  return true;
#else
  return false;
#endif
}

Result<std::vector<PinnedReleaseKey>> trusted_release_keys() {
  auto keys = pinned_release_keys();
  // keys is this call's own copy, so the test key added below does not show up in
  // pinned_release_keys. A failed load is returned even in builds that trust the test key.
  if (!keys || !trusts_test_release_key()) return keys;
  auto seed = crypto::parse_hex32(kTestReleaseKeySeedHex);
  auto pub = crypto::ed25519_public_from_seed(*seed);
  keys->push_back(PinnedReleaseKey{std::string(kTestReleaseKeyId), *pub, KeyRole::test});
  return keys;
}

}  // namespace wendro::update
