/*
 * Covers the pieces from which access to a node is built: a capability of claims signed by the
 * node's identity, a token that joins it with a secret, request and response signatures made with
 * that secret, a digest for approvals, and the key file. A capability passes through several
 * checks in turn, so each refusal test breaks one thing and leaves the earlier checks satisfied.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "util/base64.hpp"
#include "util/crypto/hex.hpp"
#include "util/json/parser.hpp"
#include "util/watch/watch_token.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::watch {
namespace {
namespace fs = std::filesystem;

// The seed is one repeated byte, so the same number gives the same pair in each run and different
// numbers stand for different nodes.
identity::IdentityKeyPair pair_of(std::uint8_t fill) {
  crypto::Key32 seed;
  seed.fill(fill);
  return *identity::IdentityKeyPair::from_seed(seed);
}

// Members are initialised in the order they are declared: the claims need the public key of node,
// and the capability needs both.
struct Capabilities : ::testing::Test {
  identity::IdentityKeyPair node = pair_of(1);
  WatchTokenClaims claims{1, crypto::hex32(node.public_key()), std::string(32, 'a'), {"read", "act"}, 1700000000};
  std::string cap = *sign_capability(node, claims);
};

TEST_F(Capabilities, RoundTripAndTokenText) {
  EXPECT_EQ(kCapabilityLabel.size(), 19u);
  EXPECT_EQ(write_claims_json(claims),
            "{\"v\":1,\"node\":\"" + claims.node + "\",\"tid\":\"" + claims.tid +
                "\",\"scopes\":[\"read\",\"act\"],\"exp\":1700000000}");
  // The expiry lies in 2023 and the claims still come back, so verify_capability passes exp on
  // without comparing it with the clock; that is left to its caller.
  EXPECT_EQ(*verify_capability(cap, node.public_key()), claims);
  WatchTokenClaims forever = claims;
  forever.exp.reset();
  EXPECT_EQ(verify_capability(*sign_capability(node, forever), node.public_key())->exp, std::nullopt);

  crypto::Key32 secret = token_secret_for(crypto::Key32{}, claims.tid);
  std::string token = format_watch_token(cap, secret);
  // The capability has a dot of its own, so the full token has four parts: prefix, claims,
  // signature and secret.
  EXPECT_EQ(token, "wch1." + cap + "." + base64::encode_url(secret));
}

TEST_F(Capabilities, Refusals) {
  auto other = pair_of(2);
  // Signs altered claims with the right key, so that the signature holds and the check of the
  // claims themselves is reached.
  auto resign = [&](WatchTokenClaims c) { return *sign_capability(node, c); };
  WatchTokenClaims v2 = claims, elsewhere = claims, bad_tid = claims;
  v2.v = 2;
  elsewhere.node = crypto::hex32(other.public_key());
  bad_tid.tid = std::string(31, 'a');
  std::string sig_part = cap.substr(cap.find('.') + 1);
  // 1025 characters is one over the limit. A signature of 63 bytes is refused for its length,
  // which is why the error is not the one for a bad signature.
  struct Case {
    std::string text, error;
  } cases[] = {
      {std::string(1025, 'a'), "capability too long"},
      {"nodot", "malformed capability"},
      {cap.substr(0, cap.find('.')) + "." + sig_part + "=", "not base64url"},
      {cap.substr(0, cap.find('.')) + "." + base64::encode_url(crypto::Bytes(63, 0)), "malformed capability"},
      {*sign_capability(other, claims), "bad capability signature"},
      {resign(v2), "unsupported capability version"},
      {resign(elsewhere), "capability is for another node"},
      {resign(bad_tid), "malformed token id"},
  };
  for (const auto& c : cases) {
    auto r = verify_capability(c.text, node.public_key());
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().chain().front(), c.error);
  }
  // Well-signed garbage claims.
  std::string p = base64::encode_url(crypto::as_bytes("{\"v\":1}"));
  // What is signed is the label followed by the base64url text of the claims, not the raw JSON. A
  // signature made without the label would not verify.
  auto sig = identity::sign_with_identity(node, crypto::as_bytes(std::string(kCapabilityLabel) + p));
  auto r = verify_capability(p + "." + base64::encode_url(sig), node.public_key());
  EXPECT_EQ(r.error().chain().front(), "malformed capability claims");
}

TEST_F(Capabilities, ExactlyTheSizeLimitIsExamined) {
  // 1019 letters and the 5 characters after them make 1024, the largest size accepted. The error
  // is thus about the form and not the length.
  std::string padded = std::string(1024 - 5, 'A') + ".AAAA";  // too short a signature, but examined
  EXPECT_EQ(verify_capability(padded, node.public_key()).error().to_string(), "malformed capability");
}

TEST(TokenIds, Shape) {
  auto id = new_token_id();
  ASSERT_TRUE(id);
  EXPECT_TRUE(is_token_id(*id));
  EXPECT_FALSE(is_token_id(std::string(31, 'a')));
  // Upper case is refused even at the right length of 32, so an id has only one spelling.
  EXPECT_FALSE(is_token_id(std::string(32, 'A')));
}

TEST(RequestSignatures, AnyChangeFails) {
  crypto::Key32 secret = token_secret_for(crypto::Key32{}, std::string(32, 'b'));
  std::string sig = sign_request(secret, "POST", "/watch/v1/act", crypto::as_bytes("{\"x\":1}"), "1700000000", "n1");
  // The body enters the signed text as a hash, even when it is empty, and each part has its own
  // line.
  EXPECT_EQ(request_signing_text("GET", "/p", {}, "t", "n"),
            "GET\n/p\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\nt\nn");
  EXPECT_TRUE(verify_request_signature(secret, "POST", "/watch/v1/act", crypto::as_bytes("{\"x\":1}"), "1700000000", "n1", sig));
  EXPECT_FALSE(verify_request_signature(secret, "POST", "/watch/v1/act", crypto::as_bytes("{\"x\":2}"), "1700000000", "n1", sig));
  EXPECT_FALSE(verify_request_signature(secret, "POST", "/watch/v1/act", crypto::as_bytes("{\"x\":1}"), "1700000001", "n1", sig));
  EXPECT_FALSE(verify_request_signature(secret, "POST", "/watch/v1/act", crypto::as_bytes("{\"x\":1}"), "1700000000", "n2", sig));
  // The signature text must match exactly: added padding fails just as a cut-off start does.
  EXPECT_FALSE(verify_request_signature(secret, "POST", "/watch/v1/act", crypto::as_bytes("{\"x\":1}"), "1700000000", "n1", sig + "="));
  EXPECT_FALSE(verify_request_signature(secret, "POST", "/watch/v1/act", crypto::as_bytes("{\"x\":1}"), "1700000000", "n1", sig.substr(4)));
  // The status is part of what a response signature covers, so 200 and 201 give different ones.
  EXPECT_NE(sign_response(secret, "n1", sig, 200, {}), sign_response(secret, "n1", sig, 201, {}));
}

TEST(Approval, FingerprintIgnoresKeyOrder) {
  auto a = *json::parse(R"({"b":1,"a":{"y":[2,{"d":1,"c":2}],"x":null}})");
  auto b = *json::parse(R"({"a":{"x":null,"y":[2,{"c":2,"d":1}]},"b":1})");
  // The two inputs differ only in key order, at the top, one level down and inside the array. The
  // order of array items is kept, as it carries meaning.
  EXPECT_EQ(request_digest("ag", "rq", "Bash", a), request_digest("ag", "rq", "Bash", b));
  EXPECT_NE(request_digest("ag", "rq", "Bash", a), request_digest("ag", "rq2", "Bash", a));
  std::string text;
  canonical_json(json::Value(json::Object{{"agent_id", "a"}, {"request_id", "r"}, {"tool_name", "t"}, {"input", a}}), text);
  // Keys are sorted at each level, so input moves from last place to second.
  EXPECT_EQ(text, R"({"agent_id":"a","input":{"a":{"x":null,"y":[2,{"c":2,"d":1}]},"b":1},"request_id":"r","tool_name":"t"})");
}

class WatchKeyFile : public ::testing::Test {
 protected:
  platform::testing::TempDir temp_;
  fs::path dir_ = temp_ / "watch";  // not there yet
};

TEST_F(WatchKeyFile, CreatedOnceThenRead) {
  // The directory does not exist yet, so the call has to create it along with the file.
  auto first = load_or_create_watch_key(dir_ / "watch.key");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(fs::file_size(dir_ / "watch.key"), 44u);  // 43 characters and a line break
  // The second call must return the stored key; making a new one would replace the key that
  // earlier callers hold.
  EXPECT_EQ(*load_or_create_watch_key(dir_ / "watch.key"), *first);
}

TEST_F(WatchKeyFile, KeyTexts) {
  crypto::Key32 key{};
  key.fill(9);
  std::string text = base64::encode_url(key);
  // Blanks and line breaks around the text are dropped, so a file that ends in a line break can be
  // read back.
  EXPECT_EQ(*parse_watch_key("w", "  " + text + "\n"), key);
  // The text must decode to exactly 32 bytes, so 31 are refused. Padding is refused too, and the
  // first argument is the name used in the message.
  EXPECT_EQ(parse_watch_key("w", base64::encode_url(crypto::Bytes(31, 1))).error().to_string(), "w is not a watch key");
  EXPECT_EQ(parse_watch_key("w", text + "=").error().to_string(), "w is not a watch key");
}

}  // namespace
}  // namespace wendro::watch
