/*
 * Checks the crypto helpers in two ways. Signatures, digests, HMAC tags and derived keys are
 * compared with fixed hex answers, the digests and tags also when the input arrives in pieces.
 * Sealing and key agreement start from random keys, so they are checked by a round trip or by both
 * sides reaching one value, and by changed input that must be refused. The last tests cover strict
 * hex parsing and the comparison of secrets, where near misses matter more than matches.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/crypto/aead.hpp"
#include "util/crypto/ed25519.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/random.hpp"
#include "util/crypto/secrets_equal.hpp"
#include "util/crypto/secure.hpp"
#include "util/crypto/x25519.hpp"

namespace wendro::crypto {
namespace {

// Dereferences the result unchecked, so the text must be 64 lowercase hex characters.
Key32 key_from_hex(std::string_view hex) { return *parse_hex32(hex); }

TEST(Ed25519, MatchesTheFirstRfc8032Vector) {
  Key32 seed = key_from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto pub = ed25519_public_from_seed(seed);
  ASSERT_TRUE(pub);
  EXPECT_EQ(hex32(*pub), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig = ed25519_sign(seed, {});
  ASSERT_TRUE(sig);
  EXPECT_EQ(hex_encode(*sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f05"
            "95bbe24655141438e7a100b");
  EXPECT_TRUE(ed25519_verify(*pub, {}, *sig));
  // The signature covers the empty message. One flipped bit must break it, and so must presenting
  // the intact signature with another message.
  Signature64 bad = *sig;
  bad[5] ^= 1;
  EXPECT_FALSE(ed25519_verify(*pub, {}, bad));
  EXPECT_FALSE(ed25519_verify(*pub, as_bytes("x"), *sig));
}

TEST(Hashes, KnownAnswers) {
  EXPECT_EQ(hex32(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(as_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  pieces.update(as_bytes("a"));
  pieces.update(as_bytes("bc"));
  EXPECT_EQ(pieces.finish(), sha256(as_bytes("abc")));
  // RFC 4231 test case 2.
  EXPECT_EQ(hex32(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hex32(*pbkdf2_sha256(as_bytes("password"), as_bytes("salt"), 1)),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  EXPECT_EQ(hex32(*pbkdf2_sha256(as_bytes("password"), as_bytes("salt"), 2)),
            "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
  // Zero iterations gives an error instead of a key.
  EXPECT_EQ(pbkdf2_sha256(as_bytes("p"), as_bytes("s"), 0).error().message(), "PBKDF2 needs at least one iteration");
}

// Digests of inputs around the block size: empty, one block's padding spilling into a second,
// and many blocks, one-shot and fed in pieces.
TEST(Hashes, Sha256MatchesKnownDigestsOneShotAndInPieces) {
  struct Case {
    std::string input;
    std::string_view digest;
  };
  // Padding takes at least 9 bytes, a marker and an 8-byte length. The 56-byte text would need 65
  // and the 64-byte one 73, so both spill into a second block. A million bytes is exactly 15,625
  // blocks before padding.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {std::string(64, 't'), "3a33722b9a250ca3c820f696045d29ed8767dccc275d1c2a3e7cc88e54bcbed1"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Cut to 16 characters so that a failure does not print a million letters.
    SCOPED_TRACE(c.input.substr(0, 16));
    EXPECT_EQ(sha256_hex(as_bytes(c.input)), c.digest);
    Sha256 pieces;
    // 1000 bytes is 15 blocks and 40 bytes, so a partial block must be carried from one update to
    // the next. The empty input makes no update at all, and finish() must still give its digest.
    for (std::size_t at = 0; at < c.input.size(); at += 1000)
      pieces.update(as_bytes(std::string_view(c.input).substr(at, 1000)));
    EXPECT_EQ(hex32(pieces.finish()), c.digest);
  }
}

// Keys shorter than, exactly, and longer than a block (a longer key is hashed first), the empty
// key and message, and a message given in parts.
TEST(Hashes, HmacSha256MatchesKnownTagsForEveryKeyLength) {
  struct Case {
    std::string key;
    std::string message;
    std::string_view tag;
  };
  // A block is 64 bytes, so the last two keys sit on either side of the limit: 65 bytes is the
  // shortest key that is hashed first.
  const Case cases[] = {
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      // RFC 4231 test cases 1 and 6.
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(64, 'k'), "exactly one block of key", "baa93ea4ccc7062ed6870c5e7937dbd35ad7791df4e29df9addeb429ff491acf"},
      {std::string(65, 'k'), "one byte over a block", "a9859b9179dcdfa882e85bd94059f8456e543d377a10320a7cfb213bbdc5ea92"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.size());
    EXPECT_EQ(hex32(hmac_sha256(as_bytes(c.key), as_bytes(c.message))), c.tag);
    std::string_view m = c.message;
    // Cuts the message in half with an empty part between: "Hi There" becomes "Hi T", nothing and
    // "here". The tag must not depend on the cuts.
    ByteView parts[] = {as_bytes(m.substr(0, m.size() / 2)), {}, as_bytes(m.substr(m.size() / 2))};
    EXPECT_EQ(hex32(hmac_sha256_parts(as_bytes(c.key), parts)), c.tag);
  }
}

// The digest is shared by every thread and by a forked child.
TEST(Hashes, DigestsAgreeAcrossThreadsAndAFork) {
  const std::string expected = sha256_hex(as_bytes("token"));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Eight threads make 4000 digests in all; mismatches go into an atomic counter and are
      // checked once, after the joins.
      for (int i = 0; i < 500; ++i)
        if (sha256_hex(as_bytes("token")) != expected) ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);

  // The threads are joined before this point because a child receives just the forking thread: a
  // lock held by another one at that moment would stay locked in the child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status. _exit skips exit handlers and the flushing of
  // buffers copied from the parent, which would otherwise run in both processes.
  if (child == 0) _exit(sha256_hex(as_bytes("token")) == expected ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Aead, EveryAlgorithmRoundTripsAndRefusesChanges) {
  Key32 key = *random_array<32>();
  for (Aead a : {Aead::aes256_gcm, Aead::chacha20_poly1305, Aead::xchacha20_poly1305}) {
    SCOPED_TRACE(static_cast<int>(a));
    // The nonce length depends on the algorithm, so the buffer is sized by asking for it.
    Bytes nonce(aead_nonce_size(a), 7);
    auto sealed = aead_seal(a, key, nonce, as_bytes("secret text"), as_bytes("path"));
    ASSERT_TRUE(sealed);
    // The sealed text is as long as the 11-byte plaintext plus the tag; the nonce and the
    // associated data are not in it, so the opener must supply both.
    EXPECT_EQ(sealed->size(), 11 + kAeadTagSize);
    auto opened = aead_open(a, key, nonce, *sealed, as_bytes("path"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(as_text(*opened), "secret text");
    // From here each refusal changes one input and keeps the rest: the associated data, one
    // ciphertext bit, one key bit, then the length.
    EXPECT_FALSE(aead_open(a, key, nonce, *sealed, as_bytes("other")));
    Bytes altered = *sealed;
    altered[0] ^= 1;
    EXPECT_FALSE(aead_open(a, key, nonce, altered, as_bytes("path")));
    Key32 other = key;
    other[0] ^= 1;
    EXPECT_FALSE(aead_open(a, other, nonce, *sealed, as_bytes("path")));
    // 15 bytes cannot hold the 16-byte tag, and subtracting the tag size from that length
    // unchecked would wrap around.
    EXPECT_FALSE(aead_open(a, key, nonce, ByteView(sealed->data(), 15), as_bytes("path")));
    // Empty plaintext still yields a tag, and opening it is a success that holds no bytes, not a
    // failure.
    EXPECT_TRUE(aead_open(a, key, nonce, *aead_seal(a, key, nonce, {}, {}), {}));
  }
}

TEST(X25519, BothSidesAgree) {
  Key32 a = *random_array<32>(), b = *random_array<32>();
  // Each side joins its own private key with the public key of the other.
  auto ab = x25519_shared_secret(a, *x25519_public_from_private(b));
  auto ba = x25519_shared_secret(b, *x25519_public_from_private(a));
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(*ab, *ba);
  EXPECT_FALSE(x25519_shared_secret(a, Key32{}));  // low-order point
}

TEST(Hex, ParseHex32RefusesAnythingButLowercase) {
  std::string good(64, 'a');
  EXPECT_TRUE(parse_hex32(good));
  // The last two are 64 characters long, so the length check passes them and the check of the
  // characters has to refuse them.
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "A", " " + std::string(63, 'a')})
    EXPECT_EQ(parse_hex32(bad).error().message(), "expected 64 lowercase hex characters");
  EXPECT_EQ(hex32(Key32{}), std::string(64, '0'));
  Key32 ff;
  ff.fill(0xff);
  EXPECT_EQ(hex32(ff), std::string(64, 'f'));
}

TEST(ConstantTimeEq, NeedsEqualNonEmptyValues) {
  // Two empty values count as different, so an expected secret that is empty cannot be matched by
  // presenting nothing.
  EXPECT_FALSE(constant_time_eq(std::string_view(""), std::string_view("")));
  EXPECT_FALSE(constant_time_eq(std::string_view("abc"), std::string_view("ab")));
  EXPECT_FALSE(constant_time_eq(std::string_view("abd"), std::string_view("abc")));
  EXPECT_FALSE(constant_time_eq(std::string_view("xbc"), std::string_view("abc")));
  EXPECT_TRUE(constant_time_eq(std::string_view("abc"), std::string_view("abc")));
}

// The walk covers the expected value: a presented value that only starts with it, or that it
// only starts with, is refused.
TEST(SecretsEqual, TheWholeExpectedValueAndNothingMore) {
  struct Case {
    std::string_view presented, expected;
    bool equal;
  } cases[] = {{"", "", false}, {"s3cret", "s3cret", true}, {"s3cret!", "s3cret", false},
               {"s3cre", "s3cret", false}, {"s3creT", "s3cret", false}, {"", "s3cret", false}};
  // The empty pair expects false, the same rule as for constant_time_eq.
  for (const auto& c : cases) EXPECT_EQ(secrets_equal(c.presented, c.expected), c.equal) << c.presented << " / " << c.expected;
}

}  // namespace
}  // namespace wendro::crypto
