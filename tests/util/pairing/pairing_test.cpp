#include <gtest/gtest.h>

#include "util/crypto/hex.hpp"
#include "util/pairing/pairing_secret.hpp"
#include "util/pairing/proofs.hpp"

namespace wendro::pairing {
namespace {

crypto::Key32 filled(std::uint8_t b) {
  crypto::Key32 k;
  k.fill(b);
  return k;
}
crypto::Key32 counting() {
  crypto::Key32 k;
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

// Expected values were computed with another HMAC and PBKDF2 implementation over the byte
// layout label || 0x00 || parts.
TEST(Proofs, KnownAnswers) {
  Salt salt;
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<std::uint8_t>(i);
  auto k = pbkdf2_derive("ABCDE12345FGHJK67890", salt, 600000);
  ASSERT_TRUE(k);
  EXPECT_EQ(crypto::hex32(*k), "213ade60632251b60c50663e01c48ef6b8ae360243ceeb53f67921ada4f0adae");

  crypto::Key32 identity = counting();
  Nonce client = filled(0xaa), server = filled(0x55);
  EXPECT_EQ(identity_proof("admin-token", identity, client),
            "5816ab596eb29a50f0eb99710ef44ef0ef98958c2dadff6aa3053fe59fe016d1");
  EXPECT_EQ(pair_client_proof(*k, identity, client, server),
            "e16c14a9569233f1d929ae73258e2d203343b915701b542e1bdd188a004cee5a");
  EXPECT_EQ(pair_server_proof(*k, identity, client, server),
            "3ca72a0a1d3b5559110a272f710c613614ca4ce6cafb3b11cb5396bae7903753");
  EXPECT_EQ(kIdentityProofLabel.size(), 24u);
  EXPECT_EQ(kPairClientLabel.size(), 21u);
  EXPECT_EQ(kPairServerLabel.size(), 21u);
}

TEST(Proofs, NonceAndSaltTexts) {
  auto nonce = random_nonce();
  ASSERT_TRUE(nonce);
  EXPECT_EQ(*parse_nonce_hex(crypto::hex32(*nonce)), *nonce);
  std::string upper = crypto::hex32(*nonce);
  upper[0] = 'A';
  EXPECT_EQ(parse_nonce_hex(upper).error().to_string(), "nonce must be 64 lowercase hex characters");
  EXPECT_EQ(parse_nonce_hex(upper.substr(2)).error().to_string(), "nonce must be 64 lowercase hex characters");

  EXPECT_TRUE(parse_pairing_salt(std::string(32, 'f')));
  for (std::string bad : {std::string(32, 'F'), std::string(30, 'a'), std::string(34, 'a')})
    EXPECT_EQ(parse_pairing_salt(bad).error().to_string(), "pairing salt must be 32 lowercase hex characters");
}

TEST(PairingCode, GeneratedCodesHaveTheGroupedForm) {
  for (int i = 0; i < 50; ++i) {
    auto code = generate_pairing_code();
    ASSERT_TRUE(code);
    ASSERT_EQ(code->size(), 23u);
    for (std::size_t pos : {5u, 11u, 17u}) EXPECT_EQ((*code)[pos], '-');
    EXPECT_EQ(code->find_first_of("ILOU"), std::string::npos);
    EXPECT_EQ(group_pairing_code(*normalize_pairing_code(*code)), *code);
  }
  EXPECT_EQ(group_pairing_code("ABCDEFG"), "ABCDE-FG");
}

TEST(PairingCode, Normalisation) {
  constexpr std::string_view kChars = "a pairing code uses only 0-9 and A-Z without U";
  constexpr std::string_view kLength = "a pairing code has 20 characters (XXXXX-XXXXX-XXXXX-XXXXX)";
  struct Case {
    std::string_view typed, result;
  } cases[] = {
      {"ABCDE-12345-FGHJK-67890", "ABCDE12345FGHJK67890"},
      {" abcde 12345\tfghjk--67890 ", "ABCDE12345FGHJK67890"},
      {"abcde\xE2\x80\x83" "12345fghjk67890", "ABCDE12345FGHJK67890"},  // an em space
      {"IL0O0-00000-00000-00000", "11000000000000000000"},
      {"ABCDU-12345-FGHJK-67890", kChars},
      {"ABCD_-12345-FGHJK-67890", kChars},
      {"ABCD.-12345-FGHJK-67890", kChars},
      {"ABCD\xC3\xA9-12345-FGHJK-67890", kChars},  // e with an accent
      {"U" "\xFF", kChars},                          // the first offending character decides
      {"ABCDE-12345-FGHJK-6789", kLength},
      {"ABCDE-12345-FGHJK-678901", kLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto r = normalize_pairing_code(c.typed);
    EXPECT_EQ(r ? *r : r.error().to_string(), c.result);
  }
}

TEST(PairingPassword, LengthIsCountedInCharactersAfterTrimming) {
  std::string sixteen(16, 'p');
  EXPECT_EQ(validate_pairing_password("  " + std::string(15, 'p') + "  ").error().to_string(),
            "a custom pairing password needs at least 16 characters");
  EXPECT_EQ(*validate_pairing_password("  " + sixteen + "\n"), sixteen);
  std::string multibyte;
  for (int i = 0; i < 256; ++i) multibyte += "\xC3\xA9";
  EXPECT_TRUE(validate_pairing_password(multibyte));
  EXPECT_EQ(validate_pairing_password(multibyte + "x").error().to_string(),
            "a custom pairing password has at most 256 characters");
  EXPECT_EQ(*validate_pairing_password(" Mixed Case - inner  blanks "), "Mixed Case - inner  blanks");
}

TEST(PairingKindRules, CustomIsOnlyTrimmedGeneratedIsCanonical) {
  EXPECT_EQ(*pairing_secret_for_kind(PairingKind::custom, " abcde-12345-fghjk-67890 "), "abcde-12345-fghjk-67890");
  EXPECT_EQ(*pairing_secret_for_kind(PairingKind::generated, "abcde 12345 fghjk 67890"), "ABCDE12345FGHJK67890");
  EXPECT_EQ(expected_pairing_kind_context(pairing_secret_for_kind(PairingKind::custom, "short"), PairingKind::custom)
                .error()
                .to_string(),
            "the node expects its custom pairing password: a custom pairing password needs at least 16 characters");
  EXPECT_EQ(expected_pairing_kind_context(pairing_secret_for_kind(PairingKind::generated, "x"), PairingKind::generated)
                .error()
                .chain()
                .front(),
            "the node expects a generated pairing code");
}

TEST(PairingIterations, Bounds) {
  EXPECT_EQ(check_pairing_iterations(599999).error().to_string(),
            "pairing challenge asks for 599999 PBKDF2 iterations, below the required 600000");
  EXPECT_TRUE(check_pairing_iterations(600000));
  EXPECT_TRUE(check_pairing_iterations(10000000));
  EXPECT_EQ(check_pairing_iterations(10000001).error().to_string(),
            "pairing challenge asks for 10000001 PBKDF2 iterations, above the limit of 10000000");
}

}  // namespace
}  // namespace wendro::pairing
