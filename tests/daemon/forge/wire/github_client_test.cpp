// The GitHub client against the loopback stand-in: headers, the entity-tag cache, the refusal
// table, rate-limit readings, GraphQL errors, body caps and the job-log redirect.

#include <gtest/gtest.h>

#include "daemon/forge/github/api/client.hpp"
#include "daemon/forge/github/api/job_log.hpp"
#include "tests/daemon/forge/wire/wire_support.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {
namespace {

using forge_fakes::FakeForge;
using forge_fakes::Reply;
using wire_test::endpoints_for;
using wire_test::secret;

json::Value parse(std::string_view text) { return *json::parse(text); }

TEST(GithubClient, HeadersCarryTheTrimmedTokenOnlyWhenThereIsOne) {
  FakeForge fake;
  fake.route("GET", "/user", Reply::json(R"({"login":"octo"})"));
  std::string token = secret("ghp_headertoken1");
  GithubClient client = github_http_client(endpoints_for(fake), "  " + token + "\t");
  ASSERT_EQ(*github_user_login(client), "octo");
  GithubClient blank = github_http_client(endpoints_for(fake), "   ");
  ASSERT_TRUE(github_user_login(blank));
  auto got = fake.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header("authorization"), "Bearer " + token);
  EXPECT_EQ(got[0].header("accept"), "application/vnd.github+json");
  EXPECT_EQ(got[0].header("x-github-api-version"), "2022-11-28");
  EXPECT_EQ(got[0].header("user-agent").rfind("Wendro/", 0), 0u);
  EXPECT_FALSE(got[1].has_header("authorization"));
  EXPECT_EQ(got[1].header("x-github-api-version"), "2022-11-28");

  GithubClient broken = github_http_client(endpoints_for(fake), secret("ghp_line\nfeed"));
  auto refused = github_user_login(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the GitHub token contains characters a header cannot carry");
  EXPECT_EQ(fake.received().size(), 2u);  // nothing sent
  EXPECT_TRUE(github_headers(github_http_client(endpoints_for(fake), "a\tb")));
}

TEST(GithubClient, ASecondGetIsConditionalAndA304AnswersTheCachedValue) {
  FakeForge fake;
  fake.route("GET", "/repos/o/r/pulls",
             {Reply::json(R"([{"number":1}])").with("ETag", "\"v1\""), Reply{304, {}, ""}, Reply::json("[]"), Reply{304, {}, ""}});
  GithubClient client = github_http_client(endpoints_for(fake), secret("ghp_etagtoken"));
  auto first = github_get_json(client, "/repos/o/r/pulls");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->cached);
  auto second = github_get_json(client, "/repos/o/r/pulls");
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_TRUE(second->cached);
  EXPECT_EQ(second->value, first->value);
  auto got = fake.received();
  EXPECT_FALSE(got[0].has_header("if-none-match"));
  EXPECT_EQ(got[1].header("if-none-match"), "\"v1\"");
  // A 200 without an entity tag drops the entry: the next GET is unconditional and its 304
  // finds nothing cached.
  ASSERT_TRUE(github_get_json(client, "/repos/o/r/pulls"));
  auto orphan = github_get_json(client, "/repos/o/r/pulls");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().to_string(), "GitHub answered 304 for " + fake.base() + "/repos/o/r/pulls with nothing cached");
  EXPECT_FALSE(fake.received()[3].has_header("if-none-match"));
  EXPECT_EQ(client.requests, 4u);
}

TEST(GithubClient, ForgettingCachedRepliesMakesTheNextReadUnconditional) {
  FakeForge fake;
  fake.route("GET", "/repos/o/r/issues", Reply::json("[]").with("ETag", "\"e\""));
  GithubClient client = github_http_client(endpoints_for(fake), {});
  ASSERT_TRUE(github_get_json(client, "/repos/o/r/issues"));
  forget_cached_github_responses(client, "/repos/o/r");
  ASSERT_TRUE(github_get_json(client, "/repos/o/r/issues"));
  EXPECT_FALSE(fake.received()[1].has_header("if-none-match"));
}

struct RefusalRow {
  const char* name;
  int status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<GithubRateLimit> known;  // the client's rate limit before the request
  std::string body;
  std::string text;  // the expected display
};

TEST(GithubClient, RefusedStatusesFollowTheTableRowByRow) {
  const Timestamp now(1700000000, 0);
  auto limit = [&](std::uint64_t remaining, std::int64_t reset_in) {
    return GithubRateLimit{5000, remaining, Timestamp(now.seconds() + reset_in, 0)};
  };
  const std::vector<RefusalRow> rows = {
      {"403 with retry-after", 403, {{"Retry-After", "30"}}, std::nullopt, "", "GitHub rate limit hit; retrying in 30 s"},
      {"429 with retry-after 0 waits 1", 429, {{"Retry-After", "0"}}, std::nullopt, "", "GitHub rate limit hit; retrying in 1 s"},
      {"retry-after has no upper bound", 429, {{"Retry-After", "999999999"}}, std::nullopt, "",
       "GitHub rate limit hit; retrying in 999999999 s"},
      {"403 exhausted waits for the reset", 403, {}, limit(0, 10), "", "GitHub rate limit hit; retrying in 11 s"},
      {"403 exhausted, reset passed", 403, {}, limit(0, -5), "", "GitHub rate limit hit; retrying in 60 s"},
      {"403 with requests left", 403, {}, limit(5, 10), R"({"message":"Resource not accessible"})",
       "GitHub request failed with 403: Resource not accessible"},
      {"403 with nothing recorded", 403, {}, std::nullopt, "", "GitHub request failed with 403"},
      {"429 with a known limit", 429, {}, limit(7, 20), "", "GitHub rate limit hit; retrying in 21 s"},
      {"429 with nothing recorded", 429, {}, std::nullopt, "", "GitHub rate limit hit; retrying in 60 s"},
      {"a date in retry-after does not count", 403, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, std::nullopt, "",
       "GitHub request failed with 403"},
      {"retry-after on another status", 500, {{"Retry-After", "5"}}, std::nullopt, R"({"message":"boom"})",
       "GitHub request failed with 500: boom"},
      {"404 with a message", 404, {}, std::nullopt, R"({"message":"Not Found"})", "GitHub request failed with 404: Not Found"},
      {"404 without a body", 404, {}, std::nullopt, "", "GitHub request failed with 404"},
      {"a body that is not JSON", 410, {}, std::nullopt, "<html>gone</html>", "GitHub request failed with 410"},
      {"201 is no answer to a read", 201, {}, std::nullopt, "{}", "GitHub request failed with 201"},
  };
  FakeForge fake;
  const RefusalRow* current = nullptr;
  fake.handle([&](const forge_fakes::Received&) -> std::optional<Reply> {
    return Reply{current->status, current->headers, current->body};
  });
  for (const RefusalRow& row : rows) {
    current = &row;
    GithubClient client = github_http_client(endpoints_for(fake), {});
    client.clock = [now] { return now; };
    client.rate_limit = row.known;
    auto got = github_get_json(client, "/x");
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error().to_string(), row.text) << row.name;
  }
}

TEST(GithubClient, ErrorKindsSurviveContextAndAnswerTheTests) {
  ForgeError rejected = GithubStatusError{"request", 401, ""};
  rejected.context("GitHub rejected the token");
  EXPECT_TRUE(is_github_token_rejected(rejected));
  EXPECT_EQ(github_error_status(rejected), 401);
  EXPECT_TRUE(is_github_token_rejected(ForgeError(GithubStatusError{"request", 403, "Bad credentials"})));
  EXPECT_FALSE(is_github_token_rejected(ForgeError(GithubStatusError{"request", 403, "API Rate Limit exceeded"})));
  EXPECT_TRUE(is_not_found_error(ForgeError(GithubStatusError{"request", 404, ""})));
  EXPECT_TRUE(is_gone_error(ForgeError(GithubStatusError{"request", 410, ""})));
  EXPECT_TRUE(is_github_rate_limited(ForgeError(GithubRateLimited{61})));
  EXPECT_EQ(ForgeError(GithubRateLimited{61}).to_string(), "GitHub rate limit hit; retrying in 61 s");
  // Messages are cut by characters, not bytes.
  std::string long_message;
  for (int i = 0; i < 1000; ++i) long_message += "é";
  GithubClient client = github_http_client(ForgeEndpoints{}, {});
  auto e = github_response_error(client, 404, {}, R"({"message":")" + long_message + "\"}", "request");
  EXPECT_EQ(e.as<GithubStatusError>()->message.size(), 600u);
}

TEST(GithubClient, ARateLimitIsReplacedOnlyByAllThreeHeaders) {
  FakeForge fake;
  fake.route("GET", "/a",
             {Reply::json("{}")
                  .with("x-ratelimit-limit", "5000")
                  .with("x-ratelimit-remaining", "4999")
                  .with("x-ratelimit-reset", "1700000000"),
              Reply::json("{}").with("x-ratelimit-limit", "60").with("x-ratelimit-remaining", "1")});
  GithubClient client = github_http_client(endpoints_for(fake), {});
  ASSERT_TRUE(github_get_json(client, "/a"));
  ASSERT_TRUE(client.rate_limit);
  EXPECT_EQ(client.rate_limit->remaining, 4999u);
  ASSERT_TRUE(github_get_json(client, "/a"));
  EXPECT_EQ(client.rate_limit->limit, 5000u);
  EXPECT_EQ(client.rate_limit->remaining, 4999u);
  EXPECT_EQ(client.rate_limit->reset_at, Timestamp(1700000000, 0));
}

TEST(GithubClient, SendTakesEvery2xxAndCanReadA404AsNull) {
  FakeForge fake;
  fake.route("PUT", "/repos/o/r/pulls/1/merge", Reply{204, {}, ""});
  fake.route("DELETE", "/gone", Reply::json(R"({"message":"Not Found"})", 404));
  GithubClient client = github_http_client(endpoints_for(fake), secret("ghp_sendtoken"));
  auto merged = github_send(client, "PUT", "/repos/o/r/pulls/1/merge", parse(R"({"merge_method":"squash","sha":"abc"})"), false);
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_TRUE(merged->is_null());
  EXPECT_EQ(fake.received()[0].body, R"({"merge_method":"squash","sha":"abc"})");
  EXPECT_EQ(fake.received()[0].header("content-type"), "application/json");
  auto null = github_send(client, "DELETE", "/gone", std::nullopt, true);
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->is_null());
  auto refused = github_send(client, "DELETE", "/gone", std::nullopt, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "GitHub DELETE failed with 404: Not Found");
}

TEST(GithubClient, GraphqlErrorsAndData) {
  FakeForge fake;
  fake.route("POST", "/graphql",
             {Reply::json(R"({"errors":[{"type":"INSUFFICIENT_SCOPES"}],"data":{"x":1}})"),
              Reply::json(R"({"errors":[],"data":{"viewer":{"login":"octo"}}})")});
  GithubClient client = github_http_client(endpoints_for(fake), {});
  auto failed = github_graphql(client, "query { viewer { login } }", parse(R"({"a":1})"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "GitHub GraphQL failed: unknown error");
  EXPECT_EQ(failed.error().as<GithubGraphqlError>()->error_type, "INSUFFICIENT_SCOPES");
  auto data = github_graphql(client, "query { viewer { login } }", parse("{}"));
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, parse(R"({"viewer":{"login":"octo"}})"));
  EXPECT_EQ(fake.received()[0].body, R"({"query":"query { viewer { login } }","variables":{"a":1}})");
}

TEST(GithubClient, BodiesAreCappedAt8MiB) {
  FakeForge fake;
  std::string exact = "\"" + std::string(kGithubBodyLimit - 2, 'a') + "\"";
  fake.route("GET", "/exact", Reply::json(exact));
  fake.route("GET", "/over", Reply::json(exact + " "));
  GithubClient client = github_http_client(endpoints_for(fake), {});
  EXPECT_TRUE(github_get_json(client, "/exact"));
  auto over = github_get_json(client, "/over");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "GitHub response larger than 8388608 bytes");
}

TEST(GithubClient, TransportFailuresNameThePath) {
  GithubClient client = github_http_client(ForgeEndpoints{.github_api = "http://127.0.0.1:1"}, {});
  auto got = github_send(client, "POST", "/graphql", std::nullopt, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().chain().front(), "failed to reach GitHub for POST /graphql");
  auto read = github_get_json(client, "/user?x=1");
  EXPECT_EQ(read.error().chain().front(), "failed to reach GitHub for /user?x=1");
}

TEST(GithubJobLog, TheLogRedirectDropsTheTokenAndKeepsTheTail) {
  FakeForge logs;
  std::string log(131073, 'x');
  log[0] = 'F';
  logs.route("GET", "/blob/1", Reply{200, {{"Content-Type", "text/plain"}}, log});
  logs.route("GET", "/blob/2", Reply{200, {}, std::string(131072, 'y')});
  FakeForge api;
  api.route("GET", "/repos/o/r/actions/jobs/7/logs", Reply{302, {{"Location", logs.base() + "/blob/1"}}, ""});
  api.route("GET", "/repos/o/r/actions/jobs/8/logs", Reply{302, {{"Location", logs.base() + "/blob/2"}}, ""});
  GithubClient client = github_http_client(endpoints_for(api), secret("ghp_logtoken"));
  auto tail = fetch_job_log_tail(client, "o/r", 7, kCheckLogDownloadBytes);
  ASSERT_TRUE(tail) << tail.error().to_string();
  EXPECT_TRUE(tail->truncated);
  EXPECT_EQ(tail->bytes, std::string(131072, 'x'));
  ASSERT_EQ(logs.received().size(), 1u);
  EXPECT_FALSE(logs.received()[0].has_header("authorization"));
  EXPECT_TRUE(api.received()[0].has_header("authorization"));

  auto whole = fetch_job_log_tail(client, "o/r", 8, kCheckLogDownloadBytes);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->truncated);
  auto small = fetch_job_log_tail(client, "o/r", 8, 6000);
  EXPECT_EQ(small->bytes.size(), 6000u);
  EXPECT_TRUE(small->truncated);

  auto check = fetch_check_log(client, "o/r", 7);
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->truncated);
  EXPECT_EQ(check->log.size(), kCheckLogTextBytes);
}

TEST(GithubJobLog, ANotFoundLogHasItsOwnTextAndOtherRefusalsPassThrough) {
  FakeForge api;
  api.route("GET", "/repos/o/r/actions/jobs/1/logs", Reply::json(R"({"message":"Not Found"})", 404));
  api.route("GET", "/repos/o/r/actions/jobs/2/logs", Reply::json(R"({"message":"Gone"})", 410));
  GithubClient client = github_http_client(endpoints_for(api), {});
  EXPECT_EQ(fetch_check_log(client, "o/r", 1).error().to_string(),
            "this check has no GitHub Actions log (expired or not an Actions job)");
  EXPECT_EQ(fetch_check_log(client, "o/r", 2).error().to_string(), "GitHub log request failed with 410: Gone");
  EXPECT_EQ(fetch_job_log_tail(client, "o/r", 1, 10).error().to_string(), "GitHub log request failed with 404: Not Found");
}

TEST(GithubJobLog, RedirectsStayOnHttpsAndStopAfterTen) {
  FakeForge api;
  api.route("GET", "/loop", Reply{302, {{"Location", api.base() + "/loop"}}, ""});
  ForgeEndpoints strict = endpoints_for(api);
  strict.loopback_http_redirects = false;
  api.route("GET", "/away", Reply{302, {{"Location", api.base() + "/other"}}, ""});
  GithubClient client = github_http_client(endpoints_for(api), {});
  auto loop = github_get_json(client, "/loop");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message(), "more than 10 redirects");
  EXPECT_EQ(api.count("GET", "/loop"), 11u);
  GithubClient https_only = github_http_client(strict, {});
  EXPECT_EQ(github_get_json(https_only, "/away").error().message(), "a redirect away from https is not followed");
}

}  // namespace
}  // namespace wendro::forge
