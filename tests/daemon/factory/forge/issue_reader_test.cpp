// The issue a run starts from, read through the account's handle on GitLab and Azure DevOps
// against the loopback forge: the title and text its brief quotes, the refusals of a reply
// without them, and the forge's own words for an issue that is not there.

#include <gtest/gtest.h>

#include "daemon/forge/factory/pull_requests.hpp"
#include "tests/fixtures/forge_fakes/fake_forge.hpp"

namespace wendro::forge {
namespace {

using forge_fakes::FakeForge;
using forge_fakes::Reply;

// Reads issues through GitLab and Azure DevOps handles that both point at a loopback FakeForge.
// Each table case starts its own FakeForge with a single route, builds the handle, calls
// forge_read_issue and then compares the recorded request and the title, text or error. The
// refusal test shares one forge without routes, because nothing may reach it. html_to_text, which
// turns markup into plain text, is also tested directly.
ForgeEndpoints endpoints_for(const FakeForge& fake) {
  ForgeEndpoints e;
  e.github_api = fake.base();
  e.github_web = fake.base();
  e.azure_devops_profile = fake.base();
  e.azure_devops_public = fake.base();
  e.ca_file = fake.ca_file();
  return e;
}

FactoryForge gitlab_handle(const FakeForge& fake) {
  GitlabAccountConfig config;
  config.base_url = fake.base();
  GitlabToken token;
  token.token = "glpat-t0k3n";
  return FactoryGitlab{config, token, gitlab_http_client(endpoints_for(fake), fake.base(), "glpat-t0k3n").value()};
}

FactoryForge azure_handle(const FakeForge& fake) {
  AzureDevopsAccountConfig config;
  // The base ends in a slash on purpose: the path asked for must still be "/my%20org/..." and not
  // begin with two slashes.
  config.base_url = fake.base() + "/";
  return FactoryAzureDevops{config, azure_devops_http_client(endpoints_for(fake), config.base_url, AzureDevopsPat{"adopat"}, AzCli{})};
}

struct Case {
  const char* name;
  bool gitlab;
  Reply reply;
  std::string title;  // empty: the read fails with `error`
  std::string body;
  std::string error;
};

TEST(ForgeIssueReader, GitlabIssuesAndAzureDevopsWorkItems) {
  // The Azure text shows entities decoded once: "&amp;lt;now&gt;" becomes "&lt;now>", since the
  // "&" that comes out of "&amp;" is not read again together with "lt;". The tags "</div><p>"
  // leave one blank line, and markup without any text counts as no description.
  const Case cases[] = {
      {"gitlab issue", true, Reply::json(R"({"iid":12,"title":"Add hello","description":"Print it.","labels":["bug","wendro:todo"]})"),
       "Add hello", "Print it.", ""},
      {"gitlab without a description", true, Reply::json(R"({"iid":12,"title":"Add hello","description":null})"), "Add hello",
       "(no description)", ""},
      {"gitlab without a title", true, Reply::json(R"({"iid":12,"description":"x"})"), "", "", "issue without a title"},
      {"gitlab missing issue", true, Reply::json(R"({"message":"404 Not found"})", 404), "", "", "404 Not found"},
      {"azure work item", false,
       Reply::json(R"({"id":12,"fields":{"System.Title":"Add hello","System.Description":"<div>Print <b>it</b> &amp;lt;now&gt;</div><p>Then stop.</p>"}})"),
       "Add hello", "Print it &lt;now>\n\nThen stop.", ""},
      {"azure markup only", false, Reply::json(R"({"id":12,"fields":{"System.Title":"T","System.Description":"<p></p>"}})"), "T",
       "(no description)", ""},
      {"azure without a description", false, Reply::json(R"({"id":12,"fields":{"System.Title":"T"}})"), "T", "(no description)", ""},
      {"azure without fields", false, Reply::json(R"({"id":12})"), "", "", "work item without fields"},
      {"azure without a title", false, Reply::json(R"({"id":12,"fields":{"System.Title":7}})"), "", "", "work item without a title"},
      {"azure missing work item", false,
       Reply::json(R"({"message":"TF401232: Work item 12 does not exist, or you do not have permissions to read it."})", 404), "", "",
       "TF401232"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge fake;
    // GitLab takes the whole project path as one segment, so its slash is sent as %2F. The Azure
    // path names only the organization out of "my org/proj/repo", with its space encoded.
    const std::string path = c.gitlab ? "/api/v4/projects/acme%2Fwidget/issues/12" : "/my%20org/_apis/wit/workitems/12";
    fake.route("GET", path, c.reply);
    FactoryForge handle = c.gitlab ? gitlab_handle(fake) : azure_handle(fake);
    const std::string repo = c.gitlab ? "acme/widget" : "my org/proj/repo";
    auto read = forge_read_issue(handle, repo, 12);
    const auto got = fake.received();
    // Exactly one request: the reader neither retries a 404 nor makes a second call for the text.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, path);
    if (!c.gitlab) {
      EXPECT_NE(got[0].query.find("fields=System.Title,System.Description"), std::string::npos) << got[0].query;
    }
    // An empty title marks a case that must fail, and the loop goes on before `read` is used as a
    // value.
    if (c.title.empty()) {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().to_string().find(c.error), std::string::npos) << read.error().to_string();
      continue;
    }
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->title, c.title);
    EXPECT_EQ(read->body, c.body);
  }
}

TEST(ForgeIssueReader, RefusesBadNamesWithoutAsking) {
  FakeForge fake;
  struct Refusal {
    bool gitlab;
    std::string repo;
    std::string error;
  };
  // "widget" lacks its group and "org/proj" its third part. Both are refused by the name alone,
  // which the empty request list below confirms.
  const Refusal refusals[] = {
      {true, "widget", "widget"},  // a GitLab project path has a group
      {false, "org/proj", "'org/proj' is not an organization/project/repository name"},
  };
  for (const auto& r : refusals) {
    FactoryForge handle = r.gitlab ? gitlab_handle(fake) : azure_handle(fake);
    auto read = forge_read_issue(handle, r.repo, 1);
    ASSERT_FALSE(read) << r.repo;
    EXPECT_NE(read.error().to_string().find(r.error), std::string::npos) << read.error().to_string();
  }
  EXPECT_TRUE(fake.received().empty());
}

TEST(HtmlToText, TagsEndLinesAndEntitiesDecodeOnce) {
  // Breaks at either end of the text are dropped, as are spaces before a break: "<BR >one  <li
  // class=\"a\">two&nbsp;</li>" gives "one", one line break and "two", without the space that
  // "&nbsp;" stood for.
  const std::pair<std::string, std::string> cases[] = {
      {"<p>a &amp;lt; b</p><div>c</div>", "a &lt; b\n\nc"},
      {"x > y <br/>z", "x > y z"},  // ">" outside a tag stays; "br/" ends no line
      {"<BR >one  <li class=\"a\">two&nbsp;</li>", "one\ntwo"},
      {"x<a<br>b", "x\nb"},  // "<" inside a tag restarts it
      {"&quot;q&quot; &#39;s&#39;", "\"q\" 's'"},
      {"", ""},
  };
  for (const auto& [html, want] : cases) EXPECT_EQ(html_to_text(html), want) << html;
}

}  // namespace
}  // namespace wendro::forge
