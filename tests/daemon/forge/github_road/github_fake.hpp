#pragma once
// The GitHub stand-in of the road tests: a handful of repositories with a pull request, an
// issue, a run, checks and reviews, answered only for the tokens the test accepts, every GET
// with an entity tag (a matching "if-none-match" gets 304), the App endpoints with the JWT
// checked against the key made here, and GraphQL refusing the projects for a missing scope.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "tests/fixtures/forge_fakes/fake_forge.hpp"
#include "util/base64.hpp"
#include "util/json/parser.hpp"
#include "util/timestamp.hpp"

namespace wendro::github_road {

using forge_fakes::FakeForge;
using forge_fakes::Received;
using forge_fakes::Reply;

// An RSA key in PEM form, made once per program.
struct AppKey {
  EVP_PKEY* key = nullptr;
  std::string pem;
};
inline AppKey make_app_key() {
  AppKey k;
  k.key = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, k.key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  k.pem.assign(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return k;
}
inline const AppKey& app_key() {
  static const AppKey* k = new AppKey(make_app_key());
  return *k;
}
inline const AppKey& other_app_key() {
  static const AppKey* k = new AppKey(make_app_key());
  return *k;
}

inline std::string b64url_decode(std::string_view s) {
  auto bytes = base64::decode_url(s);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Whether the bearer JWT is signed by `key` with the header and claims an App token carries
// (issued by `app_id`, unless that is 0).
inline bool jwt_signed_by(std::string_view authorization, EVP_PKEY* key, std::uint64_t app_id) {
  if (!authorization.starts_with("Bearer ")) return false;
  std::string_view jwt = authorization.substr(7);
  auto d1 = jwt.find('.'), d2 = jwt.rfind('.');
  if (d1 == std::string_view::npos || d1 == d2) return false;
  std::string input(jwt.substr(0, d2));
  std::string signature = b64url_decode(jwt.substr(d2 + 1));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  bool ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || b64url_decode(jwt.substr(0, d1)) != R"({"alg":"RS256","typ":"JWT"})") return false;
  auto claims = json::parse(b64url_decode(jwt.substr(d1 + 1, d2 - d1 - 1)));
  if (!claims) return false;
  const json::Value* iat = claims->find("iat");
  const json::Value* exp = claims->find("exp");
  const json::Value* iss = claims->find("iss");
  if (!iat || !exp || !iss || !iss->is_unsigned() || (app_id && iss->as_unsigned() != app_id)) return false;
  const auto now = Timestamp::now().unix_ms() / 1000;
  const auto i = static_cast<std::int64_t>(iat->as_unsigned()), e = static_cast<std::int64_t>(exp->as_unsigned());
  return e - i == 600 && i <= now - 55 && i >= now - 70;
}

// The endpoints file of the daemon's test override: every address on the stand-in.
inline void write_endpoints(const std::filesystem::path& file, const std::string& base) {
  std::ofstream(file) << "github_api = " << base << "\ngithub_web = " << base << "\nazure_devops_profile = " << base
                      << "\nazure_devops_public = " << base << "\n";
}

class GithubFake {
 public:
  GithubFake() {
    forge_.handle([this](const Received& r) { return answer(r); });
  }
  FakeForge& forge() { return forge_; }
  std::string base() const { return forge_.base(); }

  void accept(const std::string& token) {
    std::lock_guard hold(mutex_);
    accepted_.insert(token);
  }
  void refuse(const std::string& token) {
    std::lock_guard hold(mutex_);
    accepted_.erase(token);
  }
  // A second pull request that asks for octo's review appears.
  void request_review() { review_requested_ = true; }
  // Listing behaviour of a token (the robustness cases): "slow", "5xx", "truncated", "many".
  void set_mode(const std::string& token, std::string mode) {
    std::lock_guard hold(mutex_);
    modes_[token] = std::move(mode);
  }
  bool app_jwt_verified() const { return app_jwt_verified_; }

  static constexpr const char* kInstallationToken = "ghs_installation_token_7f3a91";

 private:
  // Ages count from the fake's start, so a listing read twice is the same body (and the same
  // entity tag) even when a second boundary falls between the reads.
  std::string iso(std::int64_t secs_ago) const {
    return Timestamp::from_unix_ms((started_secs_ - secs_ago) * 1000).to_rfc3339();
  }
  const std::int64_t started_secs_ = Timestamp::now().unix_ms() / 1000;

  std::string repos_page() const {
    return fmt::format(
        R"([{{"full_name":"acme/app","private":false,"default_branch":"main","pushed_at":"{}","html_url":"https://example.invalid/acme/app","owner":{{"type":"Organization"}}}},)"
        R"({{"full_name":"acme/pinned","default_branch":"main","pushed_at":"{}","owner":{{"type":"Organization"}}}},)"
        R"({{"full_name":"acme/hidden","default_branch":"main","pushed_at":"{}","owner":{{"type":"Organization"}}}}])",
        iso(3600), iso(86400 * 60), iso(60));
  }

  std::string pulls() const {
    std::string pull12 = R"({"number":12,"title":"Fix the parser","user":{"login":"octo","id":1},"draft":false,)"
                         R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z",)"
                         R"("head":{"ref":"fix","sha":"abc123"},"base":{"ref":"main"},"requested_reviewers":[],)"
                         R"("html_url":"https://example.invalid/acme/app/pull/12"})";
    if (!review_requested_) return "[" + pull12 + "]";
    std::string pull13 = R"({"number":13,"title":"Add a cache","user":{"login":"bob","id":2},"draft":false,)"
                         R"("created_at":"2026-01-03T00:00:00Z","updated_at":"2026-01-04T00:00:00Z",)"
                         R"("head":{"ref":"cache","sha":"def456"},"base":{"ref":"main"},)"
                         R"("requested_reviewers":[{"login":"Octo","id":1}],"html_url":"x"})";
    return "[" + pull12 + "," + pull13 + "]";
  }

  static Reply tagged(const Received& r, std::string body) {
    const std::string etag = fmt::format("\"{:x}\"", std::hash<std::string>{}(body));
    if (r.header("if-none-match") == etag) return Reply{304, {{"ETag", etag}}, ""};
    return Reply::json(std::move(body))
        .with("ETag", etag)
        .with("x-ratelimit-limit", "5000")
        .with("x-ratelimit-remaining", "4990")
        .with("x-ratelimit-reset", "1900000000");
  }

  std::optional<Reply> many_repos(const Received& r) {
    // 10,000 repositories, a hundred to a page; none recently pushed, so each costs its two reads.
    std::size_t page = 1;
    if (auto at = r.query.find("page="); at != std::string::npos) page = std::stoul(r.query.substr(at + 5));
    std::string body = "[";
    for (std::size_t i = 0; i < 100 && (page - 1) * 100 + i < 10000; ++i) {
      if (i) body += ",";
      body += fmt::format(R"({{"full_name":"many/repo{}","default_branch":"main","pushed_at":"2020-01-01T00:00:00Z"}})",
                          (page - 1) * 100 + i);
    }
    return tagged(r, body + "]");
  }

  std::optional<Reply> answer(const Received& r) {
    const std::string auth = r.header("authorization");
    // The App endpoints take the App's JWT.
    if (r.path.starts_with("/app")) {
      const bool ours = jwt_signed_by(auth, app_key().key, 7);
      const bool other = jwt_signed_by(auth, other_app_key().key, 0);
      if (!ours && !other) return Reply::json(R"({"message":"A JSON web token could not be decoded"})", 401);
      if (ours) app_jwt_verified_ = true;
      if (r.path == "/app")
        return Reply::json(fmt::format(R"({{"id":{},"slug":"wendro-app","owner":{{"login":"acme","id":5}}}})", ours ? 7 : 8));
      if (r.path == "/app/installations") return Reply::json(R"([{"id":42,"account":{"login":"acme"}}])");
      if (r.path == "/app/installations/42/access_tokens" && r.method == "POST")
        return Reply::json(fmt::format(R"({{"token":"{}","expires_at":"2030-01-01T00:00:00Z"}})", kInstallationToken), 201);
      return std::nullopt;
    }
    const std::string token = auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
    std::string mode;
    {
      std::lock_guard hold(mutex_);
      if (!accepted_.count(token) && token != kInstallationToken)
        return Reply::json(R"({"message":"Bad credentials"})", 401);
      if (auto m = modes_.find(token); m != modes_.end()) mode = m->second;
    }
    if (r.path == "/user") return Reply::json(R"({"login":"octo","id":1})");
    const bool listing = r.path == "/user/repos" || r.path == "/installation/repositories";
    if (listing && mode == "slow") {
      std::this_thread::sleep_for(std::chrono::seconds(10));  // a slow server, as the daemon meets it over the network
      return Reply::json("[]");
    }
    if (listing && mode == "5xx") return Reply::json(R"({"message":"Server Error"})", 502);
    if (listing && mode == "truncated") return Reply::json(R"([{"full_name":"acme/app","default_branch":)");
    if (listing && mode == "many") return many_repos(r);
    if (r.path == "/installation/repositories") {
      if (r.query == "per_page=1") return Reply::json(R"({"total_count":3,"repositories":[]})");
      return tagged(r, R"({"total_count":1,"repositories":)" + repos_page() + "}");
    }
    if (r.path == "/user/repos") return tagged(r, repos_page());
    if (r.path.starts_with("/repos/many/")) return tagged(r, "[]");
    if (r.path == "/repos/acme/app/pulls" || r.path == "/repos/acme/pinned/pulls")
      return tagged(r, r.path == "/repos/acme/app/pulls" ? pulls() : "[]");
    if (r.path == "/repos/acme/app/issues")
      return tagged(r, R"([{"number":3,"title":"Crash on start","user":{"login":"eve","id":3},"comments":2,)"
                       R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-05T00:00:00Z","html_url":"x"},)"
                       R"({"number":12,"title":"Fix the parser","pull_request":{},"user":{"login":"octo"},)"
                       R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z"}])");
    if (r.path == "/repos/acme/pinned/issues") return tagged(r, "[]");
    if (r.path == "/repos/acme/app/actions/runs" || r.path == "/repos/acme/pinned/actions/runs")
      return tagged(r, r.path == "/repos/acme/pinned/actions/runs"
                           ? R"({"workflow_runs":[]})"
                           : R"({"workflow_runs":[{"id":900,"name":"CI","display_title":"Fix the parser","head_sha":"abc123",)"
                             R"("event":"pull_request","status":"completed","conclusion":"success","actor":{"login":"octo"},)"
                             R"("run_attempt":1,"created_at":"2026-01-02T00:00:00Z","updated_at":"2026-01-02T00:10:00Z",)"
                             R"("html_url":"x","pull_requests":[{"number":12}]}]})");
    if (r.path == "/repos/acme/app/actions/runs/900")
      return tagged(r, R"({"id":900,"name":"CI","head_sha":"abc123","status":"completed","conclusion":"failure",)"
                       R"("created_at":"2026-01-02T00:00:00Z","updated_at":"2026-01-02T00:10:00Z","actor":{"login":"octo"}})");
    if (r.path == "/repos/acme/app/actions/runs/900/jobs")
      return tagged(r, R"({"total_count":2,"jobs":[{"id":1,"name":"build","status":"completed","conclusion":"success"},)"
                       R"({"id":2,"name":"test","status":"completed","conclusion":"failure"}]})");
    if (r.path == "/repos/acme/app/actions/runs/901") return Reply::json(R"({"id":"not a number"})");
    if (r.path.ends_with("/check-runs"))
      return tagged(r, R"({"check_runs":[{"id":1,"name":"build","status":"completed","conclusion":"success","app":{"slug":"github-actions"}}]})");
    if (r.path == "/repos/acme/app/pulls/12/reviews")
      return tagged(r, R"([{"user":{"login":"bob"},"state":"APPROVED"}])");
    if (r.path == "/repos/acme/app/pulls/13/reviews") return tagged(r, "[]");
    if (r.path == "/repos/acme/app/pulls/12" && r.method == "GET")
      return Reply::json(R"({"number":12,"node_id":"PR_12","title":"Fix the parser","user":{"login":"octo","id":1},)"
                         R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z","merged":false,)"
                         R"("head":{"ref":"fix","sha":"abc123"},"base":{"ref":"main"},"body":"Parses again.",)"
                         R"("mergeable":true,"additions":3,"deletions":1,"changed_files":1})");
    if (r.path == "/repos/acme/app/pulls/12/files")
      return tagged(r, R"([{"filename":"src/parse.c","status":"modified","additions":3,"deletions":1,"patch":"@@ -1 +1 @@"}])");
    if (r.path == "/repos/acme/app/issues/12/comments")
      return tagged(r, R"([{"id":5,"user":{"login":"bob"},"body":"Looks right.","created_at":"2026-01-02T01:00:00Z"}])");
    if (r.path == "/repos/acme/app/pulls/12/merge" && r.method == "PUT") return Reply::json(R"({"merged":true})");
    if (r.path == "/graphql")
      return Reply::json(
          R"({"data":null,"errors":[{"type":"INSUFFICIENT_SCOPES","message":"Your token has not been granted the required scopes to execute this query. The 'projectsV2' field requires one of the following scopes: ['read:project'], but your token has only been granted the: ['repo'] scopes."}]})");
    return std::nullopt;
  }

  FakeForge forge_;
  std::mutex mutex_;
  std::set<std::string> accepted_;
  std::map<std::string, std::string> modes_;
  std::atomic<bool> review_requested_{false};
  std::atomic<bool> app_jwt_verified_{false};
};

}  // namespace wendro::github_road
