// The S3-compatible client against a signature-checking service on loopback.

#include <gtest/gtest.h>

#include "tests/fixtures/fake_s3/fake_s3.hpp"
#include "util/object_store/contexts.hpp"
#include "util/object_store/s3_store.hpp"
#include "util/object_store/s3_xml.hpp"

namespace wendro::object_store {
namespace {

using testing::FakeS3;

class S3StoreTest : public ::testing::Test {
 protected:
  S3Config config(std::string secret = "SECRET/key+1") const {
    S3Config c;
    c.bucket = "notes";
    c.endpoint = fake_.endpoint();
    c.allow_http = true;
    c.region = "eu-central-1";
    c.credentials = sigv4::Credentials{"AKID", std::move(secret), std::nullopt};
    return c;
  }
  SharedObjectStore store(S3Config c) const {
    auto s = build_s3_store(std::move(c));
    EXPECT_TRUE(s) << s.error().to_string();
    return s ? *s : nullptr;
  }
  SharedObjectStore store() const { return store(config()); }

  mutable FakeS3 fake_{"notes", "AKID", "SECRET/key+1"};
};

std::vector<std::string> keys_of(const std::vector<ObjectMeta>& list) {
  std::vector<std::string> out;
  for (const ObjectMeta& m : list) out.push_back(m.key);
  return out;
}

TEST_F(S3StoreTest, RoundTrip) {
  auto s = store();
  const std::string key = "Práce/a b+c%.md";
  const std::string body("x\0y\xff\n", 5);
  Timestamp before = Timestamp::now();
  ASSERT_TRUE(s->put(key, body));
  EXPECT_EQ(fake_.objects().at(key), body);
  EXPECT_EQ(fake_.requests().back().path, "/notes/Pr%C3%A1ce/a%20b%2Bc%25.md") << "each segment encoded once";

  auto got = s->get(key);
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->body, body);
  EXPECT_EQ((*got)->meta.key, key);

  auto head = s->head("/" + key);
  ASSERT_TRUE(head) << head.error().to_string();
  ASSERT_TRUE(*head);
  EXPECT_EQ((*head)->size, body.size());
  EXPECT_GE((*head)->last_modified.seconds(), before.seconds() - 1);
  EXPECT_LE((*head)->last_modified.seconds(), Timestamp::now().seconds() + 1);

  EXPECT_TRUE(s->remove(key).value());
  EXPECT_TRUE(fake_.objects().empty());
}

TEST_F(S3StoreTest, MissingIsToldApart) {
  auto s = store();
  auto head = s->head("nope.md");
  ASSERT_TRUE(head) << head.error().to_string();
  EXPECT_FALSE(*head);
  auto get = s->get("nope.md");
  ASSERT_TRUE(get) << get.error().to_string();
  EXPECT_FALSE(*get);
  EXPECT_TRUE(s->remove("nope.md").value()) << "the service deletes a missing key without complaint";

  fake_.override_answer = [](const testing::FakeRequest& r) -> std::optional<std::string> {
    if (r.method == "DELETE") return FakeS3::error_answer(404, "Not Found", "NoSuchKey", "gone");
    return std::nullopt;
  };
  EXPECT_FALSE(s->remove("nope.md").value()) << "a service that tells gives false";

  fake_.override_answer = nullptr;
  S3Config other = config();
  other.bucket = "other";
  auto wrong_bucket = store(other);
  EXPECT_FALSE(wrong_bucket->get("a.md")) << "a missing bucket is a failure, not a missing object";
  EXPECT_FALSE(wrong_bucket->remove("a.md"));
}

TEST_F(S3StoreTest, ListsEveryPageBelowAPrefix) {
  for (std::string k : {"a/1.md", "a/2.md", "a/b/3.md", "a/4 & <5>.md", "a/", "ab.md", "b.md"}) fake_.put_object(k, "12");
  auto s = store();
  auto below_a = s->list("a");
  ASSERT_TRUE(below_a) << below_a.error().to_string();
  EXPECT_EQ(keys_of(*below_a), (std::vector<std::string>{"a/", "a/1.md", "a/2.md", "a/4 & <5>.md", "a/b/3.md"}))
      << "keys as stored, the folder marker included; \"ab.md\" is not below \"a\"";
  EXPECT_EQ((*below_a)[1].size, 2u);
  EXPECT_GT((*below_a)[1].last_modified.seconds(), 0);

  std::size_t lists = 0;
  for (const auto& r : fake_.requests()) {
    if (r.method != "GET") continue;
    ++lists;
    EXPECT_NE(r.query.find("prefix=a%2F"), std::string::npos) << r.query;
    if (lists > 1) {
      EXPECT_NE(r.query.find("continuation-token=tok%2F"), std::string::npos) << r.query;
    }
  }
  EXPECT_EQ(lists, 3u) << "five objects in pages of two";

  EXPECT_EQ(s->list("").value().size(), 7u);
  EXPECT_TRUE(s->list("c").value().empty());
  EXPECT_FALSE(s->list("a/../b")) << "a prefix is read by the key rules";
}

TEST_F(S3StoreTest, ErrorAnswersAreClearAndHoldNoSecret) {
  auto wrong = store(config("not-the-secret"));
  auto put = wrong->put("a.md", "x");
  ASSERT_FALSE(put);
  std::string text = put.error().to_string();
  EXPECT_NE(text.find("S3 answered 403 Forbidden (\"SignatureDoesNotMatch\")"), std::string::npos) << text;
  EXPECT_EQ(text.find("not-the-secret"), std::string::npos) << text;
  auto named = with_s3_put_context(wrong->put("a.md", "x"), "a.md");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().chain().front(), "S3 put a.md");
  EXPECT_EQ(named.error().chain().back(), put.error().message()) << "the failure stays as the cause";
  EXPECT_FALSE(wrong->list("")) << "a refused listing is an error, not an empty bucket";
  EXPECT_FALSE(wrong->head("a.md")) << "a refused head is not a missing object";
  EXPECT_TRUE(fake_.objects().empty());

  auto s = store();
  struct Case {
    std::string answer;
    std::string expected;
  };
  const Case cases[] = {
      {FakeS3::error_answer(500, "Internal Server Error", "InternalError", "try again"),
       "S3 answered 500 Internal Server Error (\"InternalError\"): \"try again\""},
      {FakeS3::answer(503, "Service Unavailable", "<html>busy</html>"), "S3 answered 503 Service Unavailable"},
      {FakeS3::answer(200, "OK", "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>"),
       "invalid XML answer: a truncated listing without a continuation token"},
      {FakeS3::answer(200, "OK", "<ListBucketResult><Contents><Key>a"), "invalid XML answer"},
      {FakeS3::answer(200, "OK", "<Nope/>"), "invalid XML answer: not a bucket listing"},
      {FakeS3::answer(200, "OK",
                      "<ListBucketResult><Contents><Key>a</Key><Size>-1</Size></Contents></ListBucketResult>"),
       "invalid XML answer: object size \"-1\""},
      {FakeS3::answer(200, "OK",
                      "<!DOCTYPE x [<!ENTITY e \"big\">]><ListBucketResult><Contents><Key>&e;</Key>"
                      "</Contents></ListBucketResult>"),
       "invalid XML answer: a document type is declared"},
  };
  for (const Case& c : cases) {
    fake_.override_answer = [&](const testing::FakeRequest&) { return std::optional<std::string>(c.answer); };
    auto listed = s->list("");
    ASSERT_FALSE(listed) << c.expected;
    EXPECT_TRUE(listed.error().to_string().starts_with(c.expected)) << listed.error().to_string();
  }
}

TEST_F(S3StoreTest, ListsAThousandAndOneObjectsInPagesOfAHundred) {
  fake_.page_size = 100;
  for (int i = 0; i < 1001; ++i) fake_.put_object(fmt::format(".wendro-backup/n{:04}.md", i), "x");
  auto listed = store()->list(".wendro-backup");
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 1001u);
  EXPECT_EQ(listed->front().key, ".wendro-backup/n0000.md");
  EXPECT_EQ(listed->back().key, ".wendro-backup/n1000.md");
  EXPECT_EQ(fake_.request_count(), 11u);
}

TEST_F(S3StoreTest, RepeatedContinuationTokenEndsTheListing) {
  fake_.override_answer = [](const testing::FakeRequest&) {
    return std::optional<std::string>(FakeS3::answer(
        200, "OK",
        "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>t</NextContinuationToken>"
        "</ListBucketResult>"));
  };
  auto listed = store()->list("");
  ASSERT_FALSE(listed);
  EXPECT_EQ(fake_.requests().size(), 2u);
}

TEST_F(S3StoreTest, SessionTokenIsSentAndSigned) {
  S3Config c = config();
  c.credentials->session_token = "temporary";
  ASSERT_TRUE(store(c)->put("a.md", "x"));
  auto r = fake_.requests().back();
  EXPECT_EQ(r.headers.at("x-amz-security-token"), "temporary");
  EXPECT_NE(r.headers.at("authorization").find("x-amz-security-token"), std::string::npos);
  EXPECT_NE(r.headers.at("authorization").find("Credential=AKID/"), std::string::npos);
  EXPECT_NE(r.headers.at("authorization").find("/eu-central-1/s3/aws4_request"), std::string::npos);
}

TEST_F(S3StoreTest, EndpointPathComesBeforeTheBucket) {
  S3Config c = config();
  c.endpoint = fake_.endpoint() + "/base/";
  auto head = store(c)->head("k.md");
  ASSERT_TRUE(head);  // this fake knows no such bucket and answers 404
  EXPECT_EQ(fake_.requests().back().path, "/base/notes/k.md");
}

TEST_F(S3StoreTest, UnreachableServiceIsAnError) {
  S3Config c = config();
  c.endpoint = "http://127.0.0.1:1";
  auto s = store(c);
  EXPECT_FALSE(s->head("a.md"));
  EXPECT_FALSE(s->list(""));
}

TEST(S3StoreBuild, RefusesUnusableSettings) {
  auto base = [] {
    S3Config c;
    c.bucket = "notes";
    c.credentials = sigv4::Credentials{"AKID", "TOPSECRET", std::nullopt};
    return c;
  };
  struct Case {
    const char* name;
    std::function<void(S3Config&)> change;
    std::string_view error;  // empty: builds
  };
  const Case cases[] = {
      {"defaults", [](S3Config&) {}, ""},
      {"https endpoint", [](S3Config& c) { c.endpoint = "https://s3.example.test:8443"; }, ""},
      {"dotted bucket", [](S3Config& c) { c.bucket = "my.notes"; }, ""},
      {"no bucket", [](S3Config& c) { c.bucket.clear(); }, "no bucket is set"},
      {"bucket with a slash", [](S3Config& c) { c.bucket = "a/b"; }, "invalid bucket name \"a/b\""},
      {"bucket with a host", [](S3Config& c) { c.bucket = "evil.test#"; }, "invalid bucket name"},
      {"no credentials", [](S3Config& c) { c.credentials.reset(); }, "no credentials"},
      {"empty key id", [](S3Config& c) { c.credentials->access_key_id.clear(); }, "no credentials"},
      {"secret with a newline", [](S3Config& c) { c.credentials->secret_access_key += "\nX: y"; },
       "the credentials hold a control character"},
      {"region with a slash", [](S3Config& c) { c.region = "us/east"; }, "invalid region"},
      {"plain http not allowed", [](S3Config& c) { c.endpoint = "http://127.0.0.1:9000"; },
       "plain HTTP is not allowed for this endpoint"},
      {"other scheme", [](S3Config& c) { c.endpoint = "ftp://host"; }, "the endpoint must be an http or https address"},
      {"relative endpoint", [](S3Config& c) { c.endpoint = "host:9000"; }, "the endpoint must be an http or https"},
      {"user in endpoint", [](S3Config& c) { c.endpoint = "https://AKID:TOPSECRET@host"; },
       "the endpoint must hold only a scheme, host, port and path"},
      {"query in endpoint", [](S3Config& c) { c.endpoint = "https://host/?x=1"; }, "the endpoint must hold only"},
  };
  for (const Case& c : cases) {
    S3Config config = base();
    c.change(config);
    auto built = build_s3_store(config);
    if (c.error.empty()) {
      EXPECT_TRUE(built) << c.name << ": " << built.error().to_string();
      continue;
    }
    ASSERT_FALSE(built) << c.name;
    std::string text = built.error().to_string();
    EXPECT_TRUE(text.starts_with(c.error)) << c.name << ": " << text;
    EXPECT_EQ(text.find("TOPSECRET"), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace
}  // namespace wendro::object_store
