// GitHub App sign-in: the PEM reader's rules, the JWT the stand-in verifies with the public
// key, GitHub's answers, and the daemon-wide installation-token cache.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/forge/github/api/app.hpp"
#include "tests/daemon/forge/wire/wire_support.hpp"
#include "util/base64.hpp"
#include "util/json/parser.hpp"
#include "util/timestamp.hpp"

#include <fmt/format.h>

namespace wendro::forge {
namespace {

using forge_fakes::FakeForge;
using forge_fakes::Received;
using forge_fakes::Reply;
using wire_test::endpoints_for;
using wire_test::secret;

struct RsaPair {
  std::string pkcs8, pkcs1;
  EVP_PKEY* key = nullptr;
  ~RsaPair() { EVP_PKEY_free(key); }
};

// One 2048-bit key for the program, in both PEM forms.
const RsaPair& app_key() {
  static RsaPair* pair = [] {
    auto* p = new RsaPair;
    p->key = EVP_RSA_gen(2048);
    auto pem = [&](bool traditional) {
      BIO* bio = BIO_new(BIO_s_mem());
      if (traditional)
        PEM_write_bio_PrivateKey_traditional(bio, p->key, nullptr, nullptr, 0, nullptr, nullptr);
      else
        PEM_write_bio_PrivateKey(bio, p->key, nullptr, nullptr, 0, nullptr, nullptr);
      char* data = nullptr;
      long n = BIO_get_mem_data(bio, &data);
      std::string text(data, static_cast<std::size_t>(n));
      BIO_free(bio);
      return text;
    };
    p->pkcs8 = secret(pem(false));
    p->pkcs1 = secret(pem(true));
    return p;
  }();
  return *pair;
}

std::string b64url_decode(std::string_view s) {
  auto bytes = base64::decode_url(s);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The stand-in's check of an App JWT: the signature over header and payload with the public
// key, and the claims against `now`.
bool jwt_valid(std::string_view authorization, std::uint64_t app_id, std::int64_t now) {
  if (!authorization.starts_with("Bearer ")) return false;
  std::string_view jwt = authorization.substr(7);
  auto d1 = jwt.find('.'), d2 = jwt.rfind('.');
  if (d1 == d2) return false;
  std::string input(jwt.substr(0, d2));
  std::string signature = b64url_decode(jwt.substr(d2 + 1));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, app_key().key);
  bool ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || b64url_decode(jwt.substr(0, d1)) != R"({"alg":"RS256","typ":"JWT"})") return false;
  auto claims = json::parse(b64url_decode(jwt.substr(d1 + 1, d2 - d1 - 1)));
  if (!claims) return false;
  const json::Value* iat = claims->find("iat");
  const json::Value* exp = claims->find("exp");
  const json::Value* iss = claims->find("iss");
  return iat && exp && iss && iss->as_unsigned() == app_id && static_cast<std::int64_t>(iat->as_unsigned()) == now - 60 &&
         static_cast<std::int64_t>(exp->as_unsigned()) == now + 540;
}

GithubToken app_credential(std::uint64_t installation = 42) {
  GithubToken t;
  t.app = GithubAppKey{.app_id = 7, .slug = "wendro-app", .owner = "acme", .private_key = app_key().pkcs8};
  if (installation) t.app->installation_id = installation;
  return t;
}

TEST(GithubAppKey, PemArmourRules) {
  const RsaPair& key = app_key();
  EXPECT_TRUE(read_app_private_key(key.pkcs8));
  EXPECT_TRUE(read_app_private_key(key.pkcs1));
  std::string crlf;
  for (char c : key.pkcs1) {
    if (c == '\n') crlf += "\r\n\n";
    else crlf += c;
  }
  EXPECT_TRUE(read_app_private_key(crlf));

  std::string padded = key.pkcs8 + std::string(kAppKeyLimit - key.pkcs8.size(), '\n');
  EXPECT_TRUE(read_app_private_key(padded));
  struct Row {
    std::string pem;
    std::string text;
  } rows[] = {
      {padded + "\n", "the private key is larger than 16384 bytes"},
      {"no armour at all", "the private key has no PEM header (-----BEGIN ...-----)"},
      {"-----BEGIN RSA PRIVATE KEY", "malformed PEM header"},
      {"-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----", "the private key has no matching PEM footer"},
      {"-----BEGIN PRIVATE KEY-----\n@@@@\n-----END PRIVATE KEY-----", "the private key body is not valid base64"},
      {"-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----", "expected an RSA private key, found a 'EC PRIVATE KEY' block"},
  };
  for (const Row& row : rows) {
    auto got = read_app_private_key(row.pem);
    ASSERT_FALSE(got) << row.text;
    EXPECT_EQ(got.error().chain().front(), row.text);
  }
  auto garbage = read_app_private_key("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----");
  EXPECT_EQ(garbage.error().message().rfind("the private key is not a usable RSA key: ", 0), 0u);
}

TEST(GithubAppKey, TheJwtHasTheFixedHeaderAndSortedClaims) {
  auto key = read_app_private_key(app_key().pkcs8);
  auto jwt = sign_app_jwt(*key, 7, 1000);
  ASSERT_TRUE(jwt);
  auto d1 = jwt->find('.'), d2 = jwt->rfind('.');
  EXPECT_EQ(b64url_decode(jwt->substr(0, d1)), R"({"alg":"RS256","typ":"JWT"})");
  EXPECT_EQ(b64url_decode(jwt->substr(d1 + 1, d2 - d1 - 1)), R"({"exp":1540,"iat":940,"iss":7})");
  EXPECT_EQ(b64url_decode(jwt->substr(d2 + 1)).size(), 256u);
  EXPECT_TRUE(jwt_valid("Bearer " + *jwt, 7, 1000));
}

TEST(GithubAppAnswers, ReadersFollowGithubsMembers) {
  auto p = [](std::string_view t) { return *json::parse(t); };
  EXPECT_EQ(read_installation_token(p(R"({"token":"","expires_at":"2030-01-01T00:00:00Z"})")).error().to_string(),
            "GitHub returned no installation token");
  EXPECT_EQ(read_installation_token(p(R"({"token":"t","expires_at":"soon"})")).error().to_string(),
            "GitHub returned an installation token without an expiry");
  EXPECT_EQ(read_installation_token(p(R"({"token":"t","expires_at":"2030-01-01T00:00:00Z"})"))->expires_at,
            *Timestamp::parse_rfc3339("2030-01-01T00:00:00Z"));

  auto installs = p(R"([{"id":1,"account":{"login":"other"}},
                        {"id":2,"account":{"login":"ACME"},"suspended_at":"2024-01-01T00:00:00Z"},
                        {"id":-3,"account":{"login":"acme"}},
                        {"id":4,"account":{"login":"acme"},"suspended_at":null}])");
  EXPECT_EQ(find_installation_id(installs, "acme"), 4u);
  EXPECT_EQ(find_installation_id(installs, "nobody"), std::nullopt);

  auto app = read_github_app(p(R"({"id":9,"slug":"s","owner":null})"));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->owner, "");
  EXPECT_EQ(app->owner_id, std::nullopt);
  EXPECT_EQ(read_github_app(p(R"({"slug":"s","owner":{}})")).error().to_string(), "GitHub returned an app without an id");
  EXPECT_EQ(read_github_app(p(R"({"id":9,"slug":"","owner":{}})")).error().to_string(), "GitHub returned an app without a slug");
  EXPECT_EQ(read_github_app(p(R"({"id":9,"slug":"s"})")).error().to_string(), "GitHub returned an app without an owner");

  EXPECT_TRUE(is_manifest_code(std::string(128, 'a')));
  EXPECT_FALSE(is_manifest_code(std::string(129, 'a')));
  EXPECT_FALSE(is_manifest_code("ab-c"));
  EXPECT_FALSE(is_manifest_code(""));
  EXPECT_EQ(app_bot_login("wendro"), "wendro[bot]");
}

class InstallationTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.handle([this](const Received& r) -> std::optional<Reply> {
      if (r.method != "POST" || r.path != "/app/installations/42/access_tokens") return std::nullopt;
      if (!jwt_valid(r.header("authorization"), 7, now.load())) return Reply::json(R"({"message":"bad JWT"})", 401);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // long enough for a second caller to queue
      return Reply::json(fmt::format(R"({{"token":"{}","expires_at":"{}"}})", secret("ghs_installation" + std::to_string(++issued)),
                                     Timestamp(now.load() + lifetime, 0).to_rfc3339()),
                         201);
    });
  }
  InstallationTokenCache cache() {
    return InstallationTokenCache(endpoints_for(fake), [this] { return Timestamp(now.load(), 0); });
  }
  FakeForge fake;
  std::atomic<std::int64_t> now{1700000000};
  std::int64_t lifetime = 3600;
  std::atomic<int> issued{0};
};

TEST_F(InstallationTokens, ConcurrentCallersShareOneRequest) {
  auto tokens = cache();
  Uuid account = Uuid::v4();
  std::string a, b;
  std::thread t1([&] { a = *tokens.github_account_token(account, app_credential()); });
  std::thread t2([&] { b = *tokens.github_account_token(account, app_credential()); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(fake.count("POST", "/app/installations/42/access_tokens"), 1u);
}

TEST_F(InstallationTokens, ATokenIsReusedOnlyWhileMoreThan300SecondsRemain) {
  lifetime = 601;
  auto tokens = cache();
  Uuid account = Uuid::v4();
  std::string first = *tokens.github_account_token(account, app_credential());
  now += 300;  // 301 s left
  EXPECT_EQ(*tokens.github_account_token(account, app_credential()), first);
  now += 1;  // exactly 300 s left
  EXPECT_NE(*tokens.github_account_token(account, app_credential()), first);
  EXPECT_EQ(issued.load(), 2);
  // A changed installation is another credential.
  fake.route("POST", "/app/installations/43/access_tokens", Reply::json(R"({"message":"nope"})", 404));
  auto refused = tokens.github_account_token(account, app_credential(43));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "GitHub did not issue an installation token: GitHub POST failed with 404: nope");
}

TEST_F(InstallationTokens, TokensAndUninstalledAppsNeedNoRequest) {
  auto tokens = cache();
  GithubToken plain;
  plain.token = secret("ghp_plaintoken");
  EXPECT_EQ(*tokens.github_account_token(Uuid::v4(), plain), plain.token);
  auto uninstalled = tokens.github_account_token(Uuid::v4(), app_credential(0));
  ASSERT_FALSE(uninstalled);
  EXPECT_EQ(uninstalled.error().to_string(),
            "the GitHub App wendro-app is not installed on acme yet: install it, then press Check again");
  EXPECT_TRUE(fake.received().empty());
}

TEST(GithubAppKey, FreshnessMargin) {
  Timestamp now(1000, 0);
  EXPECT_TRUE(installation_token_is_fresh(Timestamp(1301, 0), now));
  EXPECT_FALSE(installation_token_is_fresh(Timestamp(1300, 0), now));
}

}  // namespace
}  // namespace wendro::forge
