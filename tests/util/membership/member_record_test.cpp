/*
 * Signs one member record with keys made from fixed seeds, then checks that it verifies, that the
 * signed bytes keep their layout, and that altered or malformed records are refused. Keys and ids
 * are built from repeated bytes, so runs are repeatable and the ids are easy to spot in hex. The
 * fixture signs anew for each test, and tests that alter the record do so on a copy.
 */
#include <gtest/gtest.h>

#include "util/base64.hpp"
#include "util/crypto/hex.hpp"
#include "util/membership/member_record.hpp"

namespace wendro::membership {
namespace {

// Equal fills give equal key pairs: 1 is the issuer, 2 the member and 3 an unrelated key.
identity::IdentityKeyPair pair_of(std::uint8_t fill) {
  crypto::Key32 seed;
  seed.fill(fill);
  return *identity::IdentityKeyPair::from_seed(seed);
}

Uuid uuid_of(std::uint8_t fill) {
  std::array<std::uint8_t, 16> b;
  b.fill(fill);
  return Uuid(b);
}

struct MemberRecordTest : ::testing::Test {
  identity::IdentityKeyPair issuer = pair_of(1);
  identity::IdentityKeyPair member = pair_of(2);
  // Must follow issuer and member, which its initialiser reads. The eight bytes of the time all
  // differ, so the layout test can see their order.
  MemberRecord record = sign_member_record(issuer, uuid_of(0xa1), uuid_of(0xb2), member.public_key(), true,
                                           0x0102030405060708ull);
};

TEST_F(MemberRecordTest, SignedRecordVerifies) {
  auto keys = verify_member_record(record);
  ASSERT_TRUE(keys) << keys.error().to_string();
  EXPECT_EQ(keys->identity, member.public_key());
  EXPECT_EQ(keys->issuer_identity, issuer.public_key());
  // 64 signature bytes, written as two hex digits each.
  EXPECT_EQ(record.signature.size(), 128u);
}

TEST_F(MemberRecordTest, SignedMessageLayout) {
  auto m = member_signed_message(member.public_key(), uuid_of(0xb2), true, 0x0102030405060708ull, uuid_of(0xa1),
                                 issuer.public_key());
  // Offsets count hex digits, two per byte. A 16-byte label and a zero byte take 34, the member
  // key runs to 98, the node id to 130, the flag to 132, the time to 148, and the issuer id to
  // 180.
  std::string hex = crypto::hex_encode(m);
  EXPECT_EQ(hex.substr(0, 34), crypto::hex_encode(crypto::as_bytes(kMemberRecordLabel)) + "00");
  EXPECT_EQ(hex.substr(34, 64), crypto::hex32(member.public_key()));
  EXPECT_EQ(hex.substr(98, 32), "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2");
  EXPECT_EQ(hex.substr(130, 2), "01");
  // The time is stored with its highest byte first.
  EXPECT_EQ(hex.substr(132, 16), "0102030405060708");
  EXPECT_EQ(hex.substr(148, 32), "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1");
  // Taken without a length, so this also proves that nothing follows the issuer's key.
  EXPECT_EQ(hex.substr(180), crypto::hex32(issuer.public_key()));
}

TEST_F(MemberRecordTest, AnyChangedFieldBreaksTheSignature) {
  auto other = pair_of(3);
  // Each replacement is itself well formed, so the refusal has to come from the signature check
  // and not from parsing.
  std::vector<std::pair<const char*, std::function<void(MemberRecord&)>>> changes = {
      {"node_id", [](MemberRecord& r) { r.node_id = uuid_of(0xc3); }},
      {"identity", [&](MemberRecord& r) { r.identity = crypto::hex32(other.public_key()); }},
      {"admitted", [](MemberRecord& r) { r.admitted = false; }},
      {"updated_at", [](MemberRecord& r) { r.updated_at += 1; }},
      {"issuer", [](MemberRecord& r) { r.issuer = uuid_of(0xc3); }},
      {"issuer_identity", [&](MemberRecord& r) { r.issuer_identity = crypto::hex32(other.public_key()); }},
  };
  for (auto& [name, change] : changes) {
    MemberRecord r = record;
    change(r);
    auto v = verify_member_record(r);
    ASSERT_FALSE(v) << name;
    EXPECT_EQ(v.error().to_string(), "member record signature does not verify") << name;
  }
}

TEST_F(MemberRecordTest, MalformedTexts) {
  std::string upper = record.signature;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The right length in capitals, then 127 and 130 characters: case and length share one error
  // text.
  for (std::string sig : {upper, record.signature.substr(1), record.signature + "00"}) {
    MemberRecord r = record;
    r.signature = sig;
    EXPECT_EQ(verify_member_record(r).error().to_string(), "member record signature must be 128 lowercase hex characters");
  }
  MemberRecord r = record;
  r.identity.pop_back();
  r.signature = "bad";  // the identity is checked first
  EXPECT_EQ(verify_member_record(r).error().to_string(),
            "identity must be 64 lowercase hex characters: expected 64 lowercase hex characters");
}

}  // namespace
}  // namespace wendro::membership
