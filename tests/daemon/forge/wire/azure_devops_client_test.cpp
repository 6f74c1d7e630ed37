// The Azure DevOps client against the loopback stand-in over TLS, with the az stand-in for the
// command-line sign-in: paths and API versions, the two credential forms, refusals, bodies,
// the token cache and organisation discovery.

#include <gtest/gtest.h>

#include "daemon/forge/azure_devops/api/client.hpp"
#include "daemon/forge/azure_devops/api/organizations.hpp"
#include "tests/daemon/forge/wire/wire_support.hpp"
#include "tests/fixtures/forge_fakes/az_fixture.hpp"
#include "util/base64.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {
namespace {

using forge_fakes::AzFixture;
using forge_fakes::FakeForge;
using forge_fakes::Reply;
using wire_test::endpoints_for;
using wire_test::secret;

class AzureDevopsWire : public ::testing::Test {
 protected:
  AzureDevopsClient pat_client(std::string token) {
    return azure_devops_http_client(endpoints_for(service, &profile), service.base() + "//", AzureDevopsPat{std::move(token)});
  }
  AzureDevopsClient az_client(const AzFixture& az, std::optional<std::string> tenant = {}) {
    return azure_devops_http_client(endpoints_for(service, &profile), service.base(), AzureDevopsAzSignIn{std::nullopt, tenant},
                                    AzCli{az.program()});
  }
  FakeForge service{FakeForge::Transport::tls};
  FakeForge profile{FakeForge::Transport::tls};
};

TEST_F(AzureDevopsWire, APatIsSentAsBasicWithAnEmptyUserName) {
  service.route("GET", "/org/_apis/git/repositories", Reply::json(R"({"value":[]})"));
  std::string pat = secret("adopat-wire-1");
  AzureDevopsClient client = pat_client(" " + pat + "\n");
  ASSERT_TRUE(azure_devops_get(client, "/org/_apis/git/repositories")) << "TLS to the stand-in";
  auto got = service.received().at(0);
  EXPECT_EQ(got.header("authorization"), "Basic " + base64::encode(":" + pat));
  EXPECT_EQ(got.header("accept"), "application/json");
  EXPECT_EQ(*token_header_value(""), "Basic " + base64::encode(std::string_view(":")));
  AzureDevopsClient broken = pat_client(secret("ado\npat"));
  EXPECT_EQ(azure_devops_get(broken, "/org/_apis/projects").error().to_string(),
            "the token contains characters a header cannot carry");
}

TEST_F(AzureDevopsWire, ApiVersionsAreAddedWhereThePathsWantThem) {
  AzureDevopsClient client = pat_client(secret("adopat-wire-2"));
  service.handle([](const forge_fakes::Received&) { return std::optional<Reply>(Reply::json("{}")); });
  for (std::string path : {"/org/_apis/connectionData", "/org/_apis/git/repositories", "/org/_apis/build/builds?$top=50",
                           "/p/_apis/policy/evaluations?artifactId=x&api-version=7.1-preview.1"})
    ASSERT_TRUE(azure_devops_get(client, path)) << path;
  auto got = service.received();
  EXPECT_EQ(got[0].target, "/org/_apis/connectionData");
  EXPECT_EQ(got[1].target, "/org/_apis/git/repositories?api-version=7.1");
  EXPECT_EQ(got[2].target, "/org/_apis/build/builds?$top=50&api-version=7.1");
  EXPECT_EQ(got[3].target, "/p/_apis/policy/evaluations?artifactId=x&api-version=7.1-preview.1");
}

TEST_F(AzureDevopsWire, ARejectedCredentialReadsTheSameFor203And401) {
  service.route("GET", "/org/_apis/projects", Reply{203, {{"Content-Type", "text/html"}}, "<html>Sign in</html>"});
  service.route("POST", "/org/_apis/wit/wiql", Reply{401, {}, ""});
  AzureDevopsClient client = pat_client(secret("adopat-wire-3"));
  auto page = azure_devops_get(client, "/org/_apis/projects");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().to_string(),
            "Azure DevOps GET failed with 203: Azure DevOps rejected the credential (expired, revoked or missing a scope)");
  EXPECT_EQ(azure_devops_http_status(page.error()), 203);
  auto wiql = azure_devops_send(client, "POST", "/org/_apis/wit/wiql?$top=5", *json::parse(R"({"query":"q"})"));
  EXPECT_EQ(wiql.error().to_string(),
            "Azure DevOps POST failed with 401: Azure DevOps rejected the credential (expired, revoked or missing a scope)");
  EXPECT_EQ(service.received()[1].header("content-type"), "application/json");
}

TEST_F(AzureDevopsWire, AnAddressOutsideTheAccountIsRefusedBeforeAnyCredential) {
  AzFixture az(AzFixture::prints(R"({"accessToken":"never","expires_on":4102444800})"));
  AzureDevopsClient client = az_client(az);
  for (std::string path : {std::string("https://elsewhere.example/_apis/projects"), service.base() + "evil/_apis/x",
                           std::string("/x?next=https://elsewhere.example/")}) {
    auto got = azure_devops_get(client, path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().to_string(), "refusing to send the Azure DevOps credential outside the account's base URL") << path;
  }
  EXPECT_EQ(azure_devops_get(client, "_apis/projects").error().to_string(), "Azure DevOps path must start with /");
  EXPECT_TRUE(az.calls().empty());
  EXPECT_TRUE(service.received().empty());
}

TEST_F(AzureDevopsWire, TheAzTokenIsFetchedOnceWhileItLasts) {
  std::string token = secret("eyJ0eXAiOiJKV1Qi.aztoken");
  AzFixture az(AzFixture::prints(R"({"accessToken":" )" + token + R"( ","expires_on":"1700003600"})"));
  service.handle([](const forge_fakes::Received&) { return std::optional<Reply>(Reply::json("{}")); });
  AzureDevopsClient client = az_client(az, "tenant-1");
  std::int64_t now = 1700000000;
  client.clock = [&now] { return Timestamp(now, 0); };
  ASSERT_TRUE(azure_devops_get(client, "/org/_apis/projects"));
  ASSERT_TRUE(azure_devops_get(client, "/org/_apis/projects"));
  ASSERT_EQ(az.calls().size(), 1u);
  EXPECT_EQ(az.calls()[0], "account get-access-token --resource 499b84ac-1321-427f-aa17-267ca6975798 --output json --tenant tenant-1");
  EXPECT_EQ(service.received()[1].header("authorization"), "Bearer " + token);
  now = 1700003600 - 301;
  ASSERT_TRUE(azure_devops_get(client, "/org/_apis/projects"));
  EXPECT_EQ(az.calls().size(), 1u);
  now = 1700003600 - 300;
  ASSERT_TRUE(azure_devops_get(client, "/org/_apis/projects"));
  EXPECT_EQ(az.calls().size(), 2u);
}

TEST_F(AzureDevopsWire, AzFailuresReadAsTheToolSaidThem) {
  struct Row {
    std::string body;
    std::string text;
  } rows[] = {
      {AzFixture::fails(2), "exit code: 2 and printed nothing"},
      {AzFixture::fails(1), "exit code: 1 and printed nothing"},
      {AzFixture::fails(1, "\n  \n\n  ERROR: Please run 'az login' to setup account.  \nmore", "ignored"),
       "ERROR: Please run 'az login' to setup account."},
      {AzFixture::fails(1, "", std::string(R"({"accessToken":"leaked"})") + "\nfrom stdout"), "from stdout"},
      {AzFixture::prints(R"({"expires_on":1})"), "az account get-access-token printed no accessToken"},
      {AzFixture::prints("not json"), "az account get-access-token printed something that is not JSON"},
      {"sleep 5", "the az CLI timed out"},
  };
  for (const Row& row : rows) {
    AzFixture az(row.body);
    AzureDevopsClient client = az_client(az);
    client.az.timeout = std::chrono::milliseconds(300);
    auto got = azure_devops_get(client, "/org/_apis/projects");
    ASSERT_FALSE(got) << row.text;
    EXPECT_EQ(got.error().chain().front(), row.text);
    EXPECT_FALSE(client.token_cache);
  }
  AzFixture unused("");
  AzureDevopsClient missing = az_client(unused);
  missing.az.program.clear();
  EXPECT_EQ(azure_devops_get(missing, "/o/_apis/x").error().chain().front(),
            "failed to run the az CLI on the host node (is it installed?)");
  EXPECT_TRUE(service.received().empty());
}

TEST_F(AzureDevopsWire, TextTailsBlobsAndOptionalReads) {
  service.route("GET", "/o/p/_apis/build/builds/1/logs/2", Reply{200, {}, std::string(300000, 'l')});
  service.route("GET", "/o/p/_apis/git/repositories/r/blobs/abc", Reply{200, {}, std::string(100, 'b')});
  service.route("GET", "/o/p/_apis/policy/evaluations", Reply::json(R"({"message":"nope"})", 404));
  service.route("GET", "/o/p/_apis/git/repositories/r/statuses", Reply{401, {}, ""});
  AzureDevopsClient client = pat_client(secret("adopat-wire-4"));
  auto log = azure_devops_get_text_tail(client, "/o/p/_apis/build/builds/1/logs/2", 131072);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->bytes.size(), 131072u);
  EXPECT_TRUE(log->dropped);
  EXPECT_EQ(service.received()[0].header("accept"), "text/plain");
  std::string auth = *azure_devops_auth_header(client);
  auto exact = azure_devops_get_blob(client, auth, "/o/p/_apis/git/repositories/r/blobs/abc", 100);
  EXPECT_FALSE(exact->too_large);
  EXPECT_EQ(exact->bytes.size(), 100u);
  EXPECT_TRUE(azure_devops_get_blob(client, auth, "/o/p/_apis/git/repositories/r/blobs/abc", 99)->too_large);
  EXPECT_EQ(service.received()[1].header("accept"), "application/octet-stream");
  auto absent = azure_devops_get_optional(client, "/o/p/_apis/policy/evaluations");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  EXPECT_FALSE(azure_devops_get_optional(client, "/o/p/_apis/git/repositories/r/statuses"));
}

TEST_F(AzureDevopsWire, JsonPatchAndBodies) {
  service.route("PATCH", "/o/_apis/wit/workitems/5", Reply{200, {}, ""});
  service.route("GET", "/o/_apis/x", Reply{200, {}, "ok"});
  AzureDevopsClient client = pat_client(secret("adopat-wire-5"));
  auto patched = azure_devops_json_patch(client, "/o/_apis/wit/workitems/5",
                                         *json::parse(R"([{"op":"add","path":"/fields/System.State","value":"Done"}])"));
  ASSERT_TRUE(patched);
  EXPECT_TRUE(patched->is_null());
  EXPECT_EQ(service.received()[0].header("content-type"), "application/json-patch+json");
  EXPECT_EQ(azure_devops_get(client, "/o/_apis/x").error().chain().front(), "Azure DevOps returned invalid JSON");
}

TEST_F(AzureDevopsWire, OrganisationsComeFromTheProfileService) {
  profile.route("GET", "/_apis/profile/profiles/me", Reply::json(R"({"id":"u 1"})"));
  profile.route("GET", "/_apis/accounts",
                Reply::json(R"({"value":[{"accountName":"b"},{"accountName":"A"},{"accountName":"a"},{"accountName":"b"},{"x":1}]})"));
  service.route("GET", "/A/_apis/connectionData",
                Reply::json(R"({"authenticatedUser":{"id":"me","descriptor":"Microsoft.IdentityModel.Claims.ClaimsIdentity;x",
                                "providerDisplayName":"Me","properties":{"Account":{"$value":"me@example.com"}}}})"));
  AzureDevopsAccountConfig account;
  account.base_url = service.base();
  auto probe = resolve_organizations(endpoints_for(service, &profile), account, AzureDevopsPat{secret("adopat-wire-6")});
  ASSERT_TRUE(probe) << probe.error().to_string();
  EXPECT_EQ(probe->organizations, (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(probe->identity.user_id, "me");
  EXPECT_EQ(probe->identity.account, "me@example.com");
  EXPECT_EQ(profile.received()[0].target, "/_apis/profile/profiles/me?api-version=7.1");
  EXPECT_EQ(profile.received()[1].target, "/_apis/accounts?memberId=u%201&api-version=7.1");

  account.organizations = {"x", "y"};
  service.route("GET", "/x/_apis/connectionData", Reply::json(R"({"authenticatedUser":{"id":"1","descriptor":"Anonymous"}})"));
  auto anonymous = resolve_organizations(endpoints_for(service, &profile), account, AzureDevopsPat{"p"});
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(anonymous.error().to_string(),
            "Azure DevOps rejected the credential for 'x': Azure DevOps treated the credential as anonymous (expired, revoked "
            "or wrong organization)");
  EXPECT_EQ(profile.received().size(), 2u);
}

TEST_F(AzureDevopsWire, ATenantProbeSignsInWithThatTenant) {
  AzFixture az(AzFixture::prints(R"({"accessToken":")" + secret("aztoken-tenant") + R"(","expires_on":4102444800})"));
  service.route("GET", "/x/_apis/connectionData", Reply::json(R"({"authenticatedUser":{"id":"7","descriptor":"d"}})"));
  AzureDevopsAccountConfig account;
  account.base_url = service.base();
  account.organizations = {"x"};
  AzTenantProbe probe = probe_az_tenant(endpoints_for(service, &profile), "t-2", account, std::nullopt, AzCli{az.program()});
  EXPECT_EQ(probe.tenant, "t-2");
  ASSERT_TRUE(probe.result) << probe.result.error().to_string();
  EXPECT_EQ(probe.result->identity.user_id, "7");
  ASSERT_EQ(az.calls().size(), 1u);
  EXPECT_TRUE(az.calls()[0].ends_with("--tenant t-2"));
}

TEST(AzureDevopsReplies, RefusalRules) {
  struct Row {
    int status;
    std::vector<http::Header> headers;
    std::string body;
    std::string text;
  } rows[] = {
      {429, {}, "", "Azure DevOps is throttling requests; retrying in 60 s"},
      {429, {{"Retry-After", "0"}}, "", "Azure DevOps is throttling requests; retrying in 1 s"},
      {429, {{"Retry-After", "86400"}}, "", "Azure DevOps is throttling requests; retrying in 3600 s"},
      {429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "", "Azure DevOps is throttling requests; retrying in 60 s"},
      {503, {}, "", "Azure DevOps GET failed with 503"},
      {503, {{"Retry-After", "7"}}, "", "Azure DevOps is throttling requests; retrying in 7 s"},
      {500, {{"X-RateLimit-Remaining", "0"}}, "", "Azure DevOps is throttling requests; retrying in 60 s"},
      {404, {}, R"({"message":"x"})", "Azure DevOps GET failed with 404: x"},
      {404, {}, "", "Azure DevOps GET failed with 404"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(azure_devops_response_error(row.status, row.headers, row.body, "GET").to_string(), row.text) << row.status;
}

TEST(AzureDevopsReplies, ConnectionDataAndValueLists) {
  auto p = [](std::string_view t) { return *json::parse(t); };
  EXPECT_EQ(parse_ado_connection_data(p("{}")).error().to_string(), "Azure DevOps connectionData has no authenticated user");
  EXPECT_EQ(parse_ado_connection_data(p(R"({"authenticatedUser":{"id":""}})")).error().to_string(),
            "Azure DevOps connectionData has no user id");
  auto named = parse_ado_connection_data(p(R"({"authenticatedUser":{"id":"1","providerDisplayName":null,"customDisplayName":"C"}})"));
  EXPECT_EQ(named->display_name, "Unknown user");
  auto custom = parse_ado_connection_data(p(R"({"authenticatedUser":{"id":"1","customDisplayName":"C","properties":{"Account":{"$value":5}}}})"));
  EXPECT_EQ(custom->display_name, "C");
  EXPECT_EQ(custom->account, std::nullopt);
  EXPECT_EQ(parse_ado_value_list(p(R"({"value":[{"accountName":"b"},{"accountName":"A"},{"accountName":"a"},{"accountName":"C"}]})")),
            (std::vector<std::string>{"A", "b", "C"}));
  EXPECT_TRUE(parse_ado_value_list(p("{}")).empty());
}

TEST(AzureDevopsReplies, PublicServiceTest) {
  EXPECT_TRUE(is_public_azure_devops_url(" https://DEV.azure.com// "));
  EXPECT_FALSE(is_public_azure_devops_url("http://dev.azure.com"));
  EXPECT_FALSE(is_public_azure_devops_url("https://dev.azure.com/org"));
  EXPECT_TRUE(is_public_azure_devops_url("https://127.0.0.1:4433", "https://127.0.0.1:4433"));
}

}  // namespace
}  // namespace wendro::forge
