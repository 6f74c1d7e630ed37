/*
 * Checks how Ed25519 private keys are read and how a peer's raw-key chain is judged. Keys made at
 * random are encoded both by OpenSSL and by the project's own fixed encoders, and the two results
 * are compared byte for byte. Malformed input is built by altering a good encoding, then run
 * through tables that name the expected refusal.
 */
#include "util/tls/keys.hpp"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "fixture.hpp"
#include "util/crypto/ed25519_der.hpp"

namespace wendro::tls {
namespace {

using testing::openssl_key;
using testing::openssl_pkcs8_der;
using testing::openssl_spki;
using testing::random_key;

// One key takes three routes into from_private: the bare seed, OpenSSL's DER and our DER.
// Comparing public keys or seeds with the original shows that no route changes the key.
TEST(Ed25519KeyTest, SeedAndPkcs8DerGiveTheSameKey) {
  Ed25519Key key = random_key();
  auto from_seed = Ed25519Key::from_private(key.seed());
  auto from_der = Ed25519Key::from_private(openssl_pkcs8_der(key));
  auto from_our_der = Ed25519Key::from_private(crypto::ed25519_pkcs8_der(key.seed()));
  ASSERT_TRUE(from_seed && from_der && from_our_der);
  EXPECT_EQ(from_seed->public_key(), key.public_key());
  EXPECT_EQ(from_der->public_key(), key.public_key());
  EXPECT_EQ(from_our_der->seed(), key.seed());
  // Our fixed encodings are the ones OpenSSL writes.
  auto pkcs8 = crypto::ed25519_pkcs8_der(key.seed());
  EXPECT_EQ(openssl_pkcs8_der(key), std::vector<std::uint8_t>(pkcs8.begin(), pkcs8.end()));
  EVP_PKEY* pkey = openssl_key(key);
  auto spki = crypto::ed25519_spki_der(key.public_key());
  EXPECT_EQ(openssl_spki(pkey), std::vector<std::uint8_t>(spki.begin(), spki.end()));
  EVP_PKEY_free(pkey);
}

TEST(Ed25519KeyTest, RefusesOtherKeysAndMalformedInput) {
  // This is a well-formed key of another algorithm, so its refusal must speak of the key's type
  // and not of broken DER.
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  unsigned char* out = nullptr;
  int length = i2d_PrivateKey(ec, &out);
  std::vector<std::uint8_t> ec_der(out, out + length);
  OPENSSL_free(out);
  EVP_PKEY_free(ec);
  auto der = crypto::ed25519_pkcs8_der(random_key().seed());
  std::vector<std::uint8_t> trailing(der.begin(), der.end());
  // One zero byte after a complete encoding; a parser that stopped at the end of the structure
  // would miss it.
  trailing.push_back(0);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"P-256 key", ec_der, "the private key is not an Ed25519 key"},
      {"31 bytes", std::vector<std::uint8_t>(31, 1), "not a PKCS#8 DER private key"},
      {"trailing byte", trailing, "not a PKCS#8 DER private key: trailing bytes"},
      {"empty", {}, "not a PKCS#8 DER private key"},
  };
  for (const auto& c : cases) {
    auto key = Ed25519Key::from_private(c.bytes);
    ASSERT_FALSE(key) << c.name;
    // The expected text is a prefix, so the message may go on with further detail.
    EXPECT_TRUE(key.error().to_string().starts_with(c.error)) << c.name << ": " << key.error().to_string();
  }
}

TEST(RawKeyChainTest, AcceptsOnlyOneEd25519Spki) {
  Ed25519Key key = random_key();
  auto spki = crypto::ed25519_spki_der(key.public_key());
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  auto ec_spki = openssl_spki(ec);
  EVP_PKEY_free(ec);
  auto bad_prefix = spki;
  // The flip turns the last OID byte from 112 into 113 and keeps the length, so a check of the
  // size alone would not catch it.
  bad_prefix[8] ^= 1;  // OID 1.3.101.113 (Ed448's arc) in place of Ed25519
  std::vector<std::uint8_t> long_spki(spki.begin(), spki.end());
  long_spki.push_back(0);

  Bytes good(spki);
  // An empty refusal means the chain is accepted. Two copies of a good key still fail, with a
  // different error from a malformed entry, so the number of entries matters as well as their
  // content.
  struct Case {
    const char* name;
    std::vector<Bytes> chain;
    std::optional<error> refusal;
  };
  const Case cases[] = {
      {"single Ed25519 key", {good}, std::nullopt},
      {"two entries", {good, good}, error::unknown_issuer},
      {"empty chain", {}, error::bad_certificate},
      {"P-256 key", {Bytes(ec_spki)}, error::bad_certificate},
      {"bare 32-byte key", {Bytes(key.public_key())}, error::bad_certificate},
      {"other OID", {Bytes(bad_prefix)}, error::bad_certificate},
      {"45 bytes", {Bytes(long_spki)}, error::bad_certificate},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_raw_key_chain(c.chain), c.refusal) << c.name;
    // The second reader must accept and refuse the same chains as check_raw_key_chain; it is
    // compared by presence of a key, since the refusal reason is checked above.
    auto identity = crypto::ed25519_key_from_certificates(c.chain);
    EXPECT_EQ(identity.has_value(), !c.refusal.has_value()) << c.name;
    if (identity) {
      EXPECT_EQ(*identity, key.public_key());
    }
  }
}

}  // namespace
}  // namespace wendro::tls
