/*
 * Checks which certificate and key texts make a server config, and how the verifier judges a raw
 * key presented by a server. The verifier keeps state: its shared cell remembers the first key, so
 * the order of the verify calls matters.
 */
#include "util/tls/config.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace wendro::tls {
namespace {

TEST(CertificateConfigTest, RefusesUnusableMaterial) {
  Ed25519Key key = testing::random_key();
  auto pem = testing::self_signed_certificate(key);
  auto other = testing::self_signed_certificate(testing::random_key());
  // The matching pair must be accepted first, so that the refusals below can be put down to the
  // changed material.
  ASSERT_TRUE(tls_config_from_pem(pem.certificate, pem.key, {"http/1.1"}));

  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
  };
  const Case cases[] = {
      {"key of another certificate", pem.certificate, other.key},
      {"not PEM", "certificate", "key"},
      {"empty", "", ""},
      {"key in place of the certificate", pem.key, pem.key},
  };
  for (const auto& c : cases) {
    auto config = tls_config_from_pem(c.certificate, c.key, {"http/1.1"});
    ASSERT_FALSE(config) << c.name;
    // Only the start of the message is compared; the reason after it may vary.
    EXPECT_TRUE(config.error().to_string().starts_with("the TLS certificate or key was refused: ")) << c.name;
  }
}

// The key is recorded before the pin is compared, so a refused caller still sees it; a second,
// different key through the same cell is refused whatever the pin says.
TEST(RpkServerVerifierTest, RecordsThePresentedKeyThenChecksThePin) {
  RawKey a{}, b{};
  a[0] = 1;
  b[0] = 2;
  using V = RpkServerVerifier::Verdict;
  RpkServerVerifier pinned{.pin = a, .presented = std::make_shared<PresentedKey>()};
  EXPECT_EQ(pinned.verify(a), V::accepted);
  // A fresh cell is needed here: one that already held a would make b a second identity instead of
  // a pin mismatch.
  RpkServerVerifier wrong{.pin = a, .presented = std::make_shared<PresentedKey>()};
  EXPECT_EQ(wrong.verify(b), V::pin_mismatch);
  EXPECT_EQ(wrong.presented->get(), b);
  RpkServerVerifier any{.pin = std::nullopt, .presented = std::make_shared<PresentedKey>()};
  EXPECT_EQ(any.verify(b), V::accepted);
  // Presenting the same key again is no second identity; only the change to a in the next call is.
  EXPECT_EQ(any.verify(b), V::accepted);
  EXPECT_EQ(any.verify(a), V::two_identities);
}

}  // namespace
}  // namespace wendro::tls
