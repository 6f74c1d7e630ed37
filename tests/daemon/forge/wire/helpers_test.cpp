// The pure rules the three clients share: name checks and encodings, GitLab base addresses,
// message limits, header readers, CI log text, Azure DevOps names and repair texts, the az
// output readers and the endpoint override.

#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/forge/azure_devops/api/az_cli.hpp"
#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/core/endpoints.hpp"
#include "daemon/forge/core/log_text.hpp"
#include "daemon/forge/core/reply_headers.hpp"
#include "daemon/forge/core/request_helpers.hpp"

namespace wendro::forge {
namespace {

TEST(ForgeNames, SlugsProjectsAndGroups) {
  for (auto ok : {"owner/repo-1", "a.b/c_d"}) EXPECT_TRUE(is_valid_repo_slug(ok)) << ok;
  // A slug has exactly two non-empty parts, neither of which may be "." or "..". Blanks and "~"
  // are refused as well.
  for (auto bad : {"a/.", "../b", "a//b", "a/b/c", "a b/c", "owner/name~1", "owner", "owner/"})
    EXPECT_FALSE(is_valid_repo_slug(bad)) << bad;
  // A project path needs a group in front of it, so a single name fails here but passes as a group
  // path.
  EXPECT_TRUE(is_valid_gitlab_project_path("group/sub/project"));
  EXPECT_FALSE(is_valid_gitlab_project_path("group"));
  EXPECT_TRUE(is_valid_gitlab_group_path("group"));
  EXPECT_FALSE(is_valid_gitlab_group_path(""));
  EXPECT_EQ(*gitlab_group_path_encoded("group/sub"), "group%2Fsub");
  EXPECT_EQ(gitlab_project_path_encoded("a/../b").error().to_string(), "not a GitLab project path: a/../b");
  EXPECT_EQ(gitlab_group_path_encoded("a b").error().to_string(), "not a GitLab group or namespace path: a b");
  // Encoding works on bytes: "é" is C3 A9 in UTF-8 and gives two escapes. "~" is an unreserved URL
  // character and stays as it is.
  EXPECT_EQ(percent_encode_into("é~"), "%C3%A9~");
  // The joining character depends on the path: "?" for the first parameter, "&" once a query is
  // there.
  EXPECT_EQ(with_query_param("/p", "a=1"), "/p?a=1");
  EXPECT_EQ(with_query_param("/p?x=1", "a=1"), "/p?x=1&a=1");
}

TEST(ForgeNames, GitlabBaseUrls) {
  struct Row {
    const char* in;
    const char* out;  // the normalised address, or the error
  } rows[] = {
      {"https://gitlab.example.com/api/v4/", "https://gitlab.example.com"},
      {" https://GitLab.Example.com/group/ ", "https://gitlab.example.com/group"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://LOCALHOST", "http://localhost"},
      {"http://127.0.0.1/gitlab", "http://127.0.0.1/gitlab"},
      {"http://[::1]:3000/", "http://[::1]:3000"},
      {"http://gitlab.example.com", "the GitLab base URL must use https (http only for a loopback host)"},
      {"https://user@gitlab.example.com", "the GitLab base URL must not carry credentials"},
      {"https://gitlab.example.com/?x=1", "the GitLab base URL must not carry a query or fragment"},
      {"https://gitlab.example.com/#top", "the GitLab base URL must not carry a query or fragment"},
      {"gitlab", "the GitLab base URL is not a valid URL"},
      {"file:///x", "the GitLab base URL has no host"},
  };
  for (const Row& row : rows) {
    auto got = normalize_gitlab_base_url(row.in);
    // One column serves both outcomes: the address on success, otherwise the first entry of the
    // error chain.
    EXPECT_EQ(got ? *got : got.error().chain().front(), row.out) << row.in;
  }
}

TEST(ForgeNames, MessagesShasAndCredentialKeys) {
  // The flag says whether a blank message is refused. The length limit holds either way and is
  // inclusive: 65536 bytes pass and 65537 do not.
  EXPECT_EQ(check_message_text("  \n", true).error().to_string(), "the message is empty");
  EXPECT_TRUE(check_message_text("  ", false));
  EXPECT_TRUE(check_message_text(std::string(65536, 'a'), true));
  EXPECT_EQ(check_message_text(std::string(65537, 'a'), false).error().to_string(), "the message is longer than 65536 bytes");
  // An approval may go without text, a comment may not, and closing has no text to check.
  EXPECT_TRUE(check_pull_action_text(GithubPullAction{GithubPullAction::Approve{""}}));
  EXPECT_FALSE(check_pull_action_text(GithubPullAction{GithubPullAction::Comment{" "}}));
  EXPECT_TRUE(check_pull_action_text(GithubPullAction{GithubPullAction::Close{}}));

  // Six hex digits are too few and seven are enough. Upper case is accepted, 65 digits are too
  // many, and a "g" fails at any length.
  EXPECT_FALSE(looks_like_commit_sha("abcdef"));
  EXPECT_TRUE(looks_like_commit_sha("abcdef0"));
  EXPECT_TRUE(looks_like_commit_sha(std::string(40, 'F')));
  EXPECT_FALSE(looks_like_commit_sha(std::string(65, 'a')));
  EXPECT_FALSE(looks_like_commit_sha("abcdefg"));

  // An app credential gets a key put together from its parts behind "app:", while a plain token is
  // its own key. Both contain the secret itself, so such a key must not be logged.
  GithubToken app;
  app.app = GithubAppKey{.app_id = 3, .private_key = "PEM"};
  EXPECT_EQ(github_credential_key(app), "app:3:0:PEM");
  GithubToken plain;
  plain.token = "t";
  EXPECT_EQ(github_credential_key(plain), "t");
  EXPECT_TRUE(is_not_a_git_repository_message("fatal: not a git repository (or any parent)"));
}

TEST(ReplyHeaders, NumbersDatesAndPages) {
  // Names match in any case and blanks around a value are dropped. One leading "+" is allowed, two
  // are not. 18446744073709551616 is 2^64, one more than 64 bits can hold, and must give no value
  // instead of wrapping to 0.
  Headers h = {{"X-Next-Page", " 2 "}, {"x-a", "+5"}, {"x-b", "5 s"}, {"x-c", "++5"}, {"x-d", "18446744073709551616"}};
  EXPECT_EQ(gitlab_next_page(h), 2u);
  // GitLab sends an empty header on the last page, so an empty value means there is no next page.
  EXPECT_EQ(gitlab_next_page({{"x-next-page", ""}}), std::nullopt);
  EXPECT_EQ(read_header_number(h, "x-a"), 5u);
  for (auto bad : {"x-b", "x-c", "x-d", "x-missing"}) EXPECT_EQ(read_header_number(h, bad), std::nullopt) << bad;
  // A control byte is not a blank to be trimmed, so the digit before it does not count.
  EXPECT_EQ(read_header_number({{"x", "5\x01"}}, "x"), std::nullopt);

  Timestamp now(1445412480, 0);  // Wed, 21 Oct 2015 07:28:00 GMT
  EXPECT_EQ(parse_retry_after("120", now), 120u);
  EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:28:30 GMT", now), 30u);
  // 09:28:30 at +0200 is 07:28:30 GMT, the same moment as on the line above.
  EXPECT_EQ(parse_retry_after("21 Oct 2015 09:28:30 +0200", now), 30u);
  // A date in the past gives 0, which is a readable answer, unlike the empty result for "soon" and
  // for 31 February.
  EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:27:00 GMT", now), 0u);
  // 29.5 seconds remain and the result is rounded down to 29, whereas the wait for a
  // ratelimit-reset header is rounded up.
  EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:28:30 GMT", Timestamp(1445412480, 500000000)), 29u);
  EXPECT_EQ(parse_retry_after("soon", now), std::nullopt);
  EXPECT_EQ(parse_retry_after("Wed, 31 Feb 2015 07:28:30 GMT", now), std::nullopt);

  Headers two = {{"x-ratelimit-limit", "60"}, {"x-ratelimit-remaining", "1"}};
  // Limit and remaining are not enough: without a reset time the whole reading is empty.
  EXPECT_EQ(read_rate_limit_headers(two), std::nullopt);
  two.push_back({"x-ratelimit-reset", "99999999999999"});
  EXPECT_EQ(read_rate_limit_headers(two), std::nullopt);  // no representable time
  two.back().value = "1700000000";
  EXPECT_EQ(read_rate_limit_headers(two)->reset_at, Timestamp(1700000000, 0));
}

TEST(CiLogText, TimestampsAndTails) {
  // A timestamp goes only when it opens a line and a space follows it, and just that one space
  // goes with it. Hence the second row keeps a leading blank and the bare timestamp stays. A time
  // without a date is left alone, and line ends are kept as they were.
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"2024-05-01T12:00:00Z hello\n", "hello\n"},
      {"2024-05-01T12:00:00.1234567Z  two spaces\r\n", " two spaces\r\n"},
      {"12:00:00 short\n", "12:00:00 short\n"},
      {"not-a-date-but-long-enough word\n", "not-a-date-but-long-enough word\n"},
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
      {"\n2024-05-01T12:00:00Z a\nb", "\na\nb"},
  };
  for (const Row& row : rows) EXPECT_EQ(strip_log_timestamps(row.in), row.out) << row.in;

  std::string hundred(100, 'a');
  EXPECT_FALSE(tail_log_text(hundred, 100).cut);
  EXPECT_TRUE(tail_log_text(hundred, 99).cut);
  // The text has 1 + 2 + 10 = 13 bytes. Its last 11 start at offset 2, the second byte of "é", so
  // the tail moves on to the next whole character and keeps the 10 letters.
  std::string multi = "x" + std::string("é") + std::string(10, 'b');  // the cut lands inside "é"
  EXPECT_EQ(tail_log_text(multi, 11).text, std::string(10, 'b'));
  // Keeping 600 of 1000 bytes starts the tail at offset 400, so the break lands "at" bytes into
  // the tail.
  auto with_break = [](std::size_t at) {
    std::string s(1000, 'c');
    s[1000 - 600 + at] = '\n';
    return tail_log_text(s, 600).text.size();
  };
  // A break within the first 512 bytes of the tail moves the start to just after it, so that the
  // text opens on a full line. At 511 it is the 512th byte and 600 - 512 = 88 bytes remain. One
  // byte later it is out of reach and all 600 stay.
  EXPECT_EQ(with_break(511), 600u - 512u);
  EXPECT_EQ(with_break(512), 600u);
}

TEST(AzureDevopsNames, EntryNamesPathsAndBaseUrls) {
  EXPECT_TRUE(is_valid_entry_name(std::string(256, 'a')));
  EXPECT_FALSE(is_valid_entry_name(std::string(257, 'a')));
  // Only the exact names "." and ".." are special. Three dots, or a dot with blanks around it, are
  // ordinary names.
  EXPECT_TRUE(is_valid_entry_name("..."));
  EXPECT_TRUE(is_valid_entry_name(" . "));
  for (auto bad : {"", "  ", ".", "..", "a:b", "a#b", "a?b", "a\\b", "a\x01"}) EXPECT_FALSE(is_valid_entry_name(bad)) << bad;
  EXPECT_TRUE(is_valid_org_project_path("o/p"));
  EXPECT_FALSE(is_valid_org_project_repo_path("o/p"));
  // The trailing slash adds an empty third part, so this is neither a project path nor a
  // repository path.
  EXPECT_FALSE(is_valid_org_project_path("o/p/"));
  EXPECT_TRUE(is_valid_org_project_repo_path("o/p/r"));

  // The organization name is encoded, but the rest is passed on unchanged. The ".." is harmless to
  // the check because it stands in the query, not in the path.
  EXPECT_EQ(*plugin_api_path("my org", "/_apis/projects?$top=1&x=.."), "/my%20org/_apis/projects?$top=1&x=..");
  for (auto bad : {"/_apis/%2E%2E/x", "/_apis/../x", "/_apis", "/_apis/a#b", "/_apis/a b", "/_apis/a\u00a0b", "/other/x"})
    EXPECT_EQ(plugin_api_path("o", bad).error().to_string(), "a plugin may only call an /_apis/ path of the organization") << bad;
  EXPECT_EQ(plugin_api_path("a/b", "/_apis/x").error().to_string(), "'a/b' is not an organization name");

  for (auto ok : {"https://ado.example.com/tfs", "https://ado.example.com:8443", "https://10.1.2.3", "https://[2001:db8::1]:443"})
    EXPECT_TRUE(is_allowed_base_url(ok)) << ok;
  // Loopback is recognised in several spellings: upper case with a trailing dot, IPv4, IPv6, and
  // IPv4 mapped into IPv6. This is the reverse of the GitLab rule, where loopback hosts are the
  // ones allowed to use http.
  for (auto bad : {"http://ado.example.com", "https://user@ado.example.com", "https://ado.example.com:8x", "https://LOCALHOST.",
                   "https://127.0.0.1", "https://[::1]", "https://[fe80::1]:443", "https://[::1]x", "https://", "https://a?b",
                   "https://[::ffff:127.0.0.1]"})
    EXPECT_FALSE(is_allowed_base_url(bad)) << bad;
}

TEST(AzureDevopsNames, RepairTexts) {
  EXPECT_TRUE(is_az_login_error("AADSTS700082: the refresh token has expired"));
  EXPECT_FALSE(is_az_login_error("connection reset"));
  // The reason stands inside parentheses here, and its semicolon becomes a comma.
  // credential_rejected_message further down puts the reason first and leaves "a; b" as it is.
  EXPECT_EQ(az_login_message(std::nullopt, std::nullopt, "a; b"),
            "The az CLI login is missing or expired (a, b). Sign in again with `az login --allow-no-subscriptions` as the "
            "daemon's OS user on the host node, then refresh. Polling backs off until then.");
  EXPECT_EQ(az_login_message("dev", "node-1", "x"),
            "The az CLI login is missing or expired (x). Sign in again with `az login --allow-no-subscriptions` as `dev` on "
            "`node-1`, then refresh. Polling backs off until then.");
  EXPECT_EQ(credential_rejected_message("a; b"),
            "a; b. Update the PAT or the az CLI login in the account settings. Polling backs off until then.");
}

TEST(AzOutput, AccessTokensAndTenants) {
  // With the clock at 1000, an expiry of 2800 below means the fallback of 1800 seconds from now
  // was used.
  Timestamp now(1000, 0);
  auto token = parse_az_access_token(R"({"accessToken":" t ","expires_on":1700000000})", now);
  EXPECT_EQ(token->token, "t");
  EXPECT_EQ(token->expires_at, Timestamp(1700000000, 0));
  EXPECT_EQ(parse_az_access_token(R"({"accessToken":"t","expires_on":"+1700000000"})", now)->expires_at, Timestamp(1700000000, 0));
  // Only whole numbers count, as a JSON integer or as digits in a string. 1.7e9 and "17e8" are
  // both passed over in favour of the fallback, and neither makes the token unusable.
  EXPECT_EQ(parse_az_access_token(R"({"accessToken":"t","expires_on":1.7e9})", now)->expires_at, Timestamp(2800, 0));
  EXPECT_EQ(parse_az_access_token(R"({"accessToken":"t","expires_on":"17e8"})", now)->expires_at, Timestamp(2800, 0));
  EXPECT_EQ(parse_az_access_token(R"({"accessToken":"t"})", now)->expires_at, Timestamp(2800, 0));
  // expiresOn carries no time zone, so only the fraction is compared, which is the same in any
  // zone: .123456 s is 123456000 ns.
  EXPECT_EQ(parse_az_access_token(R"({"accessToken":"t","expiresOn":"2030-01-02 03:04:05.123456"})", now)->expires_at.nanos(),
            123456000u);
  EXPECT_EQ(parse_az_access_token(R"({"accessToken":"   "})", now).error().to_string(),
            "az account get-access-token printed no accessToken");
  EXPECT_EQ(parse_az_access_token("[]", now).error().to_string(), "az account get-access-token printed no accessToken");
  // Tenants are compared without regard to case and the first spelling is kept, so "A" stays and
  // "a" is dropped. Blank and missing ids are skipped without an error.
  EXPECT_EQ(parse_az_account_tenants(R"([{"tenantId":"A"},{"tenantId":"a"},{"tenantId":" "},{},{"tenantId":"b"}])").value(),
            (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(parse_az_account_tenants("{}").error().to_string(), "az account list printed something that is not a list");
  EXPECT_EQ(az_access_token_args(std::nullopt).size(), 6u);
}

TEST(ForgeEndpointsOverride, OnlyLoopbackAddressesReplaceThePublicOnes) {
  // All four addresses are given, since leaving one out is refused, and the line starting with "#"
  // is ignored as a comment.
  auto ok = read_endpoint_override(
      "github_api = http://127.0.0.1:9000\ngithub_web = http://localhost:9000\n# c\n"
      "azure_devops_profile = https://127.0.0.1:9001\nazure_devops_public = https://[::1]:9002\n");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->github_api, "http://127.0.0.1:9000");
  EXPECT_EQ(read_endpoint_override("github_api = https://api.example.com\n").error().to_string(),
            "forge endpoint github_api must be an http or https address on loopback, not https://api.example.com");
  // An address left out stays public, which the override refuses as well.
  EXPECT_FALSE(read_endpoint_override("github_api = http://127.0.0.1:9000\n"));
  EXPECT_FALSE(read_endpoint_override("gitlab = http://127.0.0.1:1\n"));
}

}  // namespace
}  // namespace wendro::forge

namespace wendro::forge {
namespace {

// Test builds read the replacement from the environment; the file names every address.
TEST(ForgeEndpointsOverride, TheEnvironmentNamesTheReplacementFile) {
  std::string path = ::testing::TempDir() + "forge_endpoints";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the file is read.
  std::ofstream(path) << "github_api = http://127.0.0.1:1\ngithub_web = http://127.0.0.1:1\n"
                         "azure_devops_profile = https://127.0.0.1:2\nazure_devops_public = https://127.0.0.1:3\n";
  ::setenv("WENDRO_TEST_FORGE_ENDPOINTS", path.c_str(), 1);
  ::setenv("WENDRO_TEST_CA_FILE", "/tmp/ca.pem", 1);
  // The result is stored first and checked only after both variables are unset. A failing ASSERT
  // returns at once, and would otherwise leave them set for later tests in the process.
  auto endpoints = process_forge_endpoints();
  ::unsetenv("WENDRO_TEST_FORGE_ENDPOINTS");
  ::unsetenv("WENDRO_TEST_CA_FILE");
  ASSERT_TRUE(endpoints) << endpoints.error().to_string();
  EXPECT_EQ(endpoints->azure_devops_public, "https://127.0.0.1:3");
  // The path is only passed through. The test does not create a file there.
  EXPECT_EQ(endpoints->ca_file, "/tmp/ca.pem");
  // With the variables gone, a new call gives the built-in address again, so the override from the
  // first call is not kept for the rest of the process.
  EXPECT_EQ(process_forge_endpoints()->github_api, ForgeEndpoints{}.github_api);
}

}  // namespace
}  // namespace wendro::forge
