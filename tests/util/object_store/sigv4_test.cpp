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

}  // namespace
}  // namespace wendro::object_store::sigv4
