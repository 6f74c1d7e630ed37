// Request signing against the worked examples published with the signature algorithm.

#include <gtest/gtest.h>

#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/object_store/sigv4.hpp"

namespace wendro::object_store::sigv4 {
namespace {

constexpr std::string_view kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Vector {
  const char* name;
  Request request;
  Scope scope;
  std::string secret;
  std::string date;
  std::string canonical_request_sha256;
  std::string signature;
};

std::vector<Vector> vectors() {
  const std::string s3_secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const std::string date = "20130524T000000Z";
  return {
      {"s3 get object with a range",
       {"GET", "/test.txt", {},
        {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"},
         {"x-amz-content-sha256", std::string(kEmptyHash)}, {"x-amz-date", date}},
        std::string(kEmptyHash)},
       {"us-east-1", "s3"}, s3_secret, date,
       "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"s3 list objects with a query",
       {"GET", "/", {{"prefix", "J"}, {"max-keys", "2"}},
        {{"Host", "examplebucket.s3.amazonaws.com"}, {"x-amz-content-sha256", std::string(kEmptyHash)},
         {"x-amz-date", date}},
        std::string(kEmptyHash)},
       {"us-east-1", "s3"}, s3_secret, date, "",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"iam query with a content type",
       {"GET", "/", {{"Action", "ListUsers"}, {"Version", "2010-05-08"}},
        {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}, {"Host", "iam.amazonaws.com"},
         {"X-Amz-Date", "20150830T123600Z"}},
        std::string(kEmptyHash)},
       {"us-east-1", "iam"}, "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20150830T123600Z",
       "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59",
       "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"},
  };
}

TEST(SigV4, PublishedExamples) {
  for (const Vector& v : vectors()) {
    SCOPED_TRACE(v.name);
    std::string canonical = canonical_request(v.request);
    if (!v.canonical_request_sha256.empty()) {
      EXPECT_EQ(crypto::hex32(crypto::sha256(crypto::as_bytes(canonical))), v.canonical_request_sha256) << canonical;
    }
    std::string to_sign = string_to_sign(v.date, v.scope, canonical);
    EXPECT_EQ(signature(v.secret, v.date, v.scope, to_sign), v.signature);
  }
}

TEST(SigV4, CanonicalRequestOfTheObjectExample) {
  const Vector v = vectors()[0];
  EXPECT_EQ(canonical_request(v.request),
            "GET\n/test.txt\n\n"
            "host:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n\n"
            "host;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(string_to_sign(v.date, v.scope, canonical_request(v.request)),
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  EXPECT_EQ(authorization(v.request, {"AKIAIOSFODNN7EXAMPLE", v.secret, std::nullopt}, v.scope, v.date),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, Encoding) {
  struct Case {
    std::string_view in, path, query;
  };
  const Case cases[] = {
      {"Práce/plan.md", "Pr%C3%A1ce/plan.md", "Pr%C3%A1ce%2Fplan.md"},
      {"a b.md", "a%20b.md", "a%20b.md"},
      {"x+y.md", "x%2By.md", "x%2By.md"},
      {"100%.md", "100%25.md", "100%25.md"},
      {"100%25.md", "100%2525.md", "100%2525.md"},  // encoded once, never taken as encoded already
      {"tok/en==", "tok/en%3D%3D", "tok%2Fen%3D%3D"},
      {"-._~", "-._~", "-._~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uri_encode(c.in, true), c.path) << c.in;
    EXPECT_EQ(uri_encode(c.in, false), c.query) << c.in;
  }
  EXPECT_EQ(canonical_query({{"prefix", ".wendro-backup/"}, {"list-type", "2"}, {"continuation-token", "a/b="}}),
            "continuation-token=a%2Fb%3D&list-type=2&prefix=.wendro-backup%2F");
}

TEST(SigV4, HeaderValuesAreTrimmedAndRepeatsJoined) {
  Request r{"GET", "/", {}, {{"X-B", "  two   words  "}, {"x-a", "1"}, {"X-A", "2"}}, std::string(kEmptyHash)};
  EXPECT_EQ(canonical_request(r), "GET\n/\n\nx-a:1,2\nx-b:two words\n\nx-a;x-b\n" + std::string(kEmptyHash));
}

TEST(SigV4, DateForm) {
  EXPECT_EQ(amz_date(Timestamp(1369353600, 999)), "20130524T000000Z");
}

// Signatures made once by botocore's own signer (S3SigV4Auth, botocore 1.43, region
// "us-east-1", the date below), for requests as our client builds them: keys with non-ASCII
// letters, a space, "+" and "%", the back-up prefix, and a continuation token holding "=" and "/".
// Made by signing AWSRequest objects whose only headers were x-amz-content-sha256 (host and
// x-amz-date being botocore's own), with the access key "AKIDEXAMPLE" and the secret below.
TEST(SigV4, MatchesAnIndependentSigner) {
  const std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  const std::string date = "20261230T060919Z";
  const std::string body_hash = crypto::hex32(crypto::sha256(crypto::as_bytes("note body")));
  struct Case {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> query;
    std::string payload_hash, signature;
  };
  const Case cases[] = {
      {"PUT", "/b/" + uri_encode("Práce/plan.md", true), {}, body_hash,
       "b20487199a25d2fbee8142652ac151d2a770d0adee6f8dfee633abe32a60a172"},
      {"PUT", "/b/" + uri_encode("a b.md", true), {}, body_hash,
       "8fa2e7e00a17cb9552cd7fdd0fd88713c242ba51a87e921d7ae2d36518d9a9d5"},
      {"PUT", "/b/" + uri_encode("x+y.md", true), {}, body_hash,
       "7bdb926fe9747ecb3bf1fec51b7ee37f58a763bc02523f807c25d1d8d9e5c635"},
      {"PUT", "/b/" + uri_encode("100%.md", true), {}, body_hash,
       "9d3b945221163c226e414b915de146c4b93d13020ba960fea473957b892ad897"},
      {"GET", "/b", {{"list-type", "2"}, {"prefix", ".wendro-backup/"}}, std::string(kEmptyHash),
       "2c9c5df34f909af9d7c2389ea584690679af4adad058ad608dd9ca8b6c0192fe"},
      {"GET", "/b", {{"list-type", "2"}, {"prefix", ".wendro-backup/"}, {"continuation-token", "a=b/c"}},
       std::string(kEmptyHash), "19914cd33113cb52ca2790780936e9b20e928f1d110ecf85597057123455309e"},
  };
  const Scope scope{"us-east-1", "s3"};
  for (const Case& c : cases) {
    Request r{c.method, c.path, c.query,
              {{"Host", "127.0.0.1:9000"}, {"x-amz-date", date}, {"x-amz-content-sha256", c.payload_hash}}, c.payload_hash};
    EXPECT_EQ(signature(secret, date, scope, string_to_sign(date, scope, canonical_request(r))), c.signature) << c.path;
  }
}

}  // namespace
}  // namespace wendro::object_store::sigv4
