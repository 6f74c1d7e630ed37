// Session credentials: what a node signs reads back; anything else is refused before the grant
// is trusted.

#include "protocol/session/credential.hpp"

#include <gtest/gtest.h>

#include "util/base64.hpp"
#include "util/crypto/hash.hpp"

namespace wendro {
namespace {

SessionGrant sample_grant() {
  SessionGrant g;
  g.s = SessionGrantKind::Agent;
  g.u = "alice";
  g.sid = *Uuid::parse("6f1c2d3e-4b5a-4978-8a6b-5c4d3e2f1a0b");
  return g;
}

TEST(SessionCredential, SignedGrantReadsBackAndOtherTextsAreRefused) {
  auto key = session_signing_key("admin-token", "standalone");
  std::string good = encode_session_credential(key, sample_grant());
  ASSERT_TRUE(is_session_credential_text(good));
  auto back = decode_session_credential(key, good);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->u, "alice");
  EXPECT_EQ(back->sid, sample_grant().sid);
  EXPECT_FALSE(back->chat);

  auto dot = good.rfind('.');
  std::string flipped_sig = good;
  flipped_sig[dot + 1] = flipped_sig[dot + 1] == 'A' ? 'B' : 'A';
  // Another user's grant under the first one's signature.
  std::string forged = std::string(kSessionCredentialPrefix) +
                       base64::encode_url(crypto::as_bytes(R"({"s":"agent","u":"root"})")) + good.substr(dot);
  // Correctly signed, but the grant has a key this version does not know, or is no JSON.
  auto signed_text = [&](std::string_view body) {
    std::string t = std::string(kSessionCredentialPrefix) + base64::encode_url(crypto::as_bytes(body));
    return t + "." + base64::encode_url(crypto::hmac_sha256(key, crypto::as_bytes(t)));
  };

  struct Case {
    std::string text;
    CredentialRefusal why;
  };
  const Case cases[] = {
      {"wsc1.", CredentialRefusal::malformed},
      {good.substr(0, dot), CredentialRefusal::malformed},          // two parts
      {good + ".x", CredentialRefusal::malformed},                   // four parts
      {"wsc2." + good.substr(5), CredentialRefusal::malformed},      // another prefix
      {good + std::string(2048, 'A'), CredentialRefusal::malformed},  // too long
      {flipped_sig, CredentialRefusal::bad_signature},
      {forged, CredentialRefusal::bad_signature},
      {signed_text(R"({"s":"agent","u":"a","admin":true})"), CredentialRefusal::bad_grant},
      {signed_text("not json"), CredentialRefusal::bad_grant},
  };
  for (const auto& c : cases) {
    auto r = decode_session_credential(key, c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.why) << c.text;
  }

  // Another node (same token, other scope) and another token both sign differently.
  EXPECT_FALSE(decode_session_credential(session_signing_key("admin-token", "node-b"), good));
  EXPECT_FALSE(decode_session_credential(session_signing_key("other-token", "standalone"), good));
}

}  // namespace
}  // namespace wendro
