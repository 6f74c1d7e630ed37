// The GitLab client against the loopback stand-in: paths and labels, the token header, paged
// reads, redirects, waits, body limits and job-trace tails.

#include <gtest/gtest.h>

#include "daemon/forge/gitlab/client.hpp"
#include "tests/daemon/forge/wire/wire_support.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {
namespace {

using forge_fakes::FakeForge;
using forge_fakes::Reply;
using wire_test::endpoints_for;
using wire_test::secret;

// The address is handed over with its /api/v4/ suffix, which is dropped when the client is built,
// so the paths used below start at the API root: "/user" reaches /api/v4/user on the fake. An
// empty token is the default because many cases here do not depend on it.
GitlabClient client_for(const FakeForge& fake, std::string token = {}) {
  auto client = gitlab_http_client(endpoints_for(fake), fake.base() + "/api/v4/", std::move(token));
  EXPECT_TRUE(client) << client.error().to_string();
  return std::move(*client);
}

TEST(GitlabClient, TheTokenGoesTrimmedInPrivateTokenEvenWhenEmpty) {
  FakeForge fake;
  fake.route("GET", "/api/v4/user", Reply::json(R"({"username":"u"})"));
  std::string token = secret("glpat-wiretoken");
  GitlabClient client = client_for(fake, " " + token + " ");
  ASSERT_TRUE(gitlab_get(client, "/user"));
  // A token of blanks trims to nothing, yet the header must still go out. Its presence is checked
  // apart from its value, so that an empty header is told apart from a missing one.
  GitlabClient blank = client_for(fake, "  ");
  ASSERT_TRUE(gitlab_get(blank, "/user"));
  auto got = fake.received();
  EXPECT_EQ(got[0].header("private-token"), token);
  EXPECT_EQ(got[0].header("accept"), "application/json");
  EXPECT_TRUE(got[1].has_header("private-token"));
  EXPECT_EQ(got[1].header("private-token"), "");

  // 0x7f is the DEL control character, which a header value may not hold. Building the client
  // still succeeds. The error comes from the first call, before anything is sent, so the request
  // count stays at the two made above.
  GitlabClient broken = client_for(fake, secret("glpat\x7f"));
  EXPECT_EQ(gitlab_get(broken, "/user").error().to_string(), "the GitLab token contains characters a header cannot carry");
  EXPECT_EQ(fake.received().size(), 2u);
}

TEST(GitlabClient, PathsAreRelativeAndLabelsLeaveOutTheQuery) {
  FakeForge fake;
  fake.route("GET", "/api/v4/projects", Reply::json(R"({"message":"404 Project Not Found"})", 404));
  fake.route("GET", "/api/v4/ok", Reply{200, {}, "ok"});
  fake.route("GET", "/api/v4/empty", Reply{200, {}, ""});
  GitlabClient client = client_for(fake);
  // The first two lack the leading slash. The third has it and is refused all the same, because
  // its query holds an absolute URL.
  for (std::string_view path : {"projects", "", "/x?next=http://evil"})
    EXPECT_EQ(gitlab_get(client, path).error().to_string(), "GitLab API path must be relative and start with /") << path;
  EXPECT_TRUE(fake.received().empty());
  // The request carries the query but the label stops before the "?", and the text after the
  // status is taken from the "message" member of the JSON body.
  EXPECT_EQ(gitlab_get(client, "/projects?per_page=5").error().to_string(),
            "GitLab GET /projects failed with 404: 404 Project Not Found");
  // Only the first entry of the error chain is compared, so the expectation does not depend on any
  // parser detail that may follow it.
  EXPECT_EQ(gitlab_get(client, "/ok").error().chain().front(), "GitLab returned invalid JSON for GET /ok");
  // An empty body with status 200 reads as JSON null and not as a parse failure.
  EXPECT_TRUE(gitlab_get(client, "/empty")->is_null());
}

TEST(GitlabClient, PagedReadsFollowNextPageUpToTheCap) {
  FakeForge fake;
  // Each route answers one query, so the read has to keep membership=true on each request and
  // append per_page=100 and the page number with "&". The empty x-next-page on page 3 ends the
  // read before the cap of 5.
  fake.route("GET", "/api/v4/projects", Reply::json("[1]").with("x-next-page", "2"), "membership=true&per_page=100&page=1");
  fake.route("GET", "/api/v4/projects", Reply::json("[2]").with("x-next-page", "3"), "membership=true&per_page=100&page=2");
  fake.route("GET", "/api/v4/projects", Reply::json("[3]").with("x-next-page", ""), "membership=true&per_page=100&page=3");
  GitlabClient client = client_for(fake);
  auto all = gitlab_get_paged(client, "/projects?membership=true", 5);
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(*all, *json::parse("[1,2,3]"));
  // With a cap of 1 the read stops after the first page although the header names page 2, and the
  // shortened list comes back as a success.
  auto one = gitlab_get_paged(client, "/projects?membership=true", 1);
  EXPECT_EQ(*one, *json::parse("[1]"));
  // Three requests for the full read and one for the capped read.
  EXPECT_EQ(fake.received().size(), 4u);

  FakeForge odd;
  // Page 1 names itself as the next page. A read that went on regardless would collect the same
  // item until the cap, giving [1,1,1,1,1] in place of [1].
  odd.route("GET", "/api/v4/a", Reply::json("[1]").with("x-next-page", "1"));
  odd.route("GET", "/api/v4/b", Reply::json(R"({"message":"error object"})"));
  GitlabClient c2 = client_for(odd);
  EXPECT_EQ(*gitlab_get_paged(c2, "/a", 5), *json::parse("[1]"));  // the same page again ends the read
  EXPECT_EQ(gitlab_get_paged(c2, "/b?x=1", 5).error().to_string(), "GitLab GET /b did not return a list");
}

TEST(GitlabClient, ARedirectIsNotFollowed) {
  FakeForge fake;
  // The target lies on the same fake, so a client that followed the redirect would show up in the
  // request count for /elsewhere.
  fake.route("GET", "/api/v4/moved", Reply{301, {{"Location", fake.base() + "/api/v4/elsewhere"}}, ""});
  GitlabClient client = client_for(fake, secret("glpat-redirect"));
  auto got = gitlab_get(client, "/moved");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "GitLab GET /moved failed with 301: GitLab answered with a redirect, which is not followed");
  EXPECT_EQ(fake.count("GET", "/api/v4/elsewhere"), 0u);
}

TEST(GitlabClient, A429WithARateLimitResetWaitsForIt) {
  FakeForge fake;
  GitlabClient client = client_for(fake);
  const Timestamp now(1700000000, 500000000);  // the reset is 30.5 s ahead
  // The wait is worked out from this replaceable clock, which makes the result exact: 1700000031 -
  // 1700000000.5 = 30.5, rounded up to 31. Rounding down would retry before the limit resets.
  client.clock = [now] { return now; };
  fake.route("GET", "/api/v4/x", Reply{429, {{"ratelimit-reset", "1700000031"}}, ""});
  auto got = gitlab_get(client, "/x");
  ASSERT_FALSE(got);
  // Callers get the wait from the typed error and need not read it out of the text. The assertion
  // also guards the pointer used on the next line.
  ASSERT_NE(got.error().as<GitlabThrottled>(), nullptr);
  EXPECT_EQ(got.error().as<GitlabThrottled>()->retry_after_secs, 31u);
  EXPECT_EQ(got.error().to_string(), "GitLab GET /x answered 429; retrying in 31 s");
}

TEST(GitlabClient, StatusErrorsFollowTheTable) {
  // This moment is Tue, 14 Nov 2023 22:13:20 GMT, so the two dated rows lie one second behind it
  // and 40 seconds ahead of it.
  const Timestamp now(1700000000, 0);
  struct Row {
    int status;
    // Retry-After waits are held between 1 and 3600 seconds: "0" gives 1 and "7200" gives 3600. A
    // reset already past or an unreadable value falls back to 60 for a 429, and a bare 503 gets
    // 30. A 500 counts as retryable only when it carries Retry-After, while a 401 ignores that
    // header.
    std::vector<http::Header> headers;
    // The detail comes from "message", printed as JSON when it is an object, or else from "error".
    // A body that is not JSON adds nothing after the status. For 401 and 302 a fixed text is used,
    // so the "x" in the 401 row does not appear.
    std::string body;
    std::string text;
  } rows[] = {
      {429, {{"Retry-After", "0"}}, "", "GitLab GET /p answered 429; retrying in 1 s"},
      {429, {{"Retry-After", "7200"}}, "", "GitLab GET /p answered 429; retrying in 3600 s"},
      {429, {{"Retry-After", "+5"}}, "", "GitLab GET /p answered 429; retrying in 5 s"},
      {429, {{"Retry-After", "Tue, 14 Nov 2023 22:13:19 GMT"}}, "", "GitLab GET /p answered 429; retrying in 1 s"},
      {429, {{"Retry-After", "Tue, 14 Nov 2023 22:14:00 GMT"}}, "", "GitLab GET /p answered 429; retrying in 40 s"},
      {429, {{"ratelimit-reset", "1699999000"}}, "", "GitLab GET /p answered 429; retrying in 60 s"},
      {429, {{"Retry-After", "soon"}}, "", "GitLab GET /p answered 429; retrying in 60 s"},
      {503, {}, "", "GitLab GET /p answered 503; retrying in 30 s"},
      {500, {}, R"({"message":"oops"})", "GitLab GET /p failed with 500: oops"},
      {500, {{"Retry-After", "10"}}, "", "GitLab GET /p answered 500; retrying in 10 s"},
      {401, {{"Retry-After", "10"}}, R"({"message":"x"})",
       "GitLab GET /p failed with 401: GitLab rejected the token (expired, revoked or missing a scope)"},
      {302, {}, "", "GitLab GET /p failed with 302: GitLab answered with a redirect, which is not followed"},
      {400, {}, R"({"message":{"title":["is too long"]}})", R"(GitLab GET /p failed with 400: {"title":["is too long"]})"},
      {403, {}, R"({"error":"insufficient_scope"})", "GitLab GET /p failed with 403: insufficient_scope"},
      {404, {}, "not json", "GitLab GET /p failed with 404"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(gitlab_status_error(row.status, row.headers, row.body, "GET /p", now).to_string(), row.text) << row.status;
  // The status can be read back from the finished error, so code that reacts to a 401 need not
  // search the text.
  EXPECT_EQ(gitlab_error_status(gitlab_status_error(401, {}, "", "GET /p", now)), 401);
}

TEST(GitlabClient, BodiesAreCappedAt16MiBWhateverTheStatus) {
  FakeForge fake;
  // The two quotes count towards the limit, so this is a valid JSON string of exactly 16777216
  // bytes, the largest body accepted.
  std::string exact = "\"" + std::string(kGitlabBodyLimit - 2, 'a') + "\"";
  fake.route("GET", "/api/v4/exact", Reply::json(exact));
  // The added space is legal JSON whitespace, so size is the one thing wrong with the body. The
  // 500 shows that the size error takes precedence over the status error.
  fake.route("GET", "/api/v4/over", Reply::json(exact + " ", 500));
  GitlabClient client = client_for(fake);
  EXPECT_TRUE(gitlab_get(client, "/exact"));
  EXPECT_EQ(gitlab_get(client, "/over").error().to_string(), "GitLab response larger than 16777216 bytes");
}

TEST(GitlabClient, JobTracesKeepTheirTail) {
  FakeForge fake;
  fake.route("GET", "/api/v4/projects/g%2Fp/jobs/5/trace", Reply{200, {{"Content-Type", "text/plain"}}, std::string(20000, 't')});
  // A trace exactly as long as the limit of 6000 is returned whole and not marked as cut.
  fake.route("GET", "/api/v4/projects/g%2Fp/jobs/6/trace", Reply{200, {}, std::string(6000, 's')});
  fake.route("GET", "/api/v4/projects/g%2Fp/jobs/7/trace", Reply::json(R"({"message":"404 Not found"})", 404));
  GitlabClient client = client_for(fake);
  auto cut = job_trace_tail(client, "g/p", 5, 6000);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->bytes.size(), 6000u);
  EXPECT_TRUE(cut->cut);
  EXPECT_EQ(fake.received()[0].header("accept"), "text/plain");
  auto whole = job_trace_tail(client, "g/p", 6, 6000);
  EXPECT_FALSE(whole->cut);
  EXPECT_EQ(job_trace_tail(client, "g/p", 7, 6000).error().to_string(), "GitLab GET /projects/g%2Fp/jobs/7/trace failed with 404: 404 Not found");
  // A project path needs at least one slash, so this name is refused with the path error, not with
  // the 404 of job 7.
  EXPECT_EQ(job_trace_tail(client, "single", 7, 6000).error().to_string(), "not a GitLab project path: single");
}

TEST(GitlabClient, MergeRequestAndPipelinePaths) {
  // This function takes the project already encoded, while the pipeline functions below take the
  // plain path and encode it themselves. In the branch name the slash becomes %2F and the space
  // %20, not "+".
  EXPECT_EQ(open_merge_request_path("g%2Fp", "feat/a b"), "/projects/g%2Fp/merge_requests?state=opened&source_branch=feat%2Fa%20b");
  EXPECT_EQ(*commit_pipelines_path("g/p", std::string(40, 'A')),
            "/projects/g%2Fp/pipelines?sha=" + std::string(40, 'A') + "&order_by=id&sort=desc");
  // Five hex digits are too few. The next line has seven characters, which is enough, but "g" is
  // not a hex digit.
  EXPECT_EQ(commit_pipelines_path("g/p", "abcde").error().to_string(), "not a commit id: abcde");
  EXPECT_EQ(commit_pipelines_path("g/p", "abcdefg").error().to_string(), "not a commit id: abcdefg");
  EXPECT_EQ(*failed_pipeline_jobs_path("g/s/p", 9), "/projects/g%2Fs%2Fp/pipelines/9/jobs?scope%5B%5D=failed");
}

TEST(GitlabClient, TheBaseUrlIsNormalisedWhenTheClientIsBuilt) {
  // The host is lower-cased, the default port 443 is dropped and so is the API suffix. None of
  // this sends a request, so a bad address already fails when the client is built.
  EXPECT_EQ(gitlab_http_client({}, "https://GitLab.Example.com:443/api/v4/", "").value().base_url, "https://gitlab.example.com");
  EXPECT_EQ(gitlab_http_client({}, "http://gitlab.example.com", "").error().to_string(),
            "the GitLab base URL must use https (http only for a loopback host)");
}

}  // namespace
}  // namespace wendro::forge
