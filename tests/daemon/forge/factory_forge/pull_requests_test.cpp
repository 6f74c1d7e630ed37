// Factory pull requests on the three forges against the loopback stand-ins: what is looked up,
// opened, described, labelled and merged, with the exact paths and bodies each forge gets, and
// the state, files, comments and CI re-runs read back.

#include <gtest/gtest.h>

#include "daemon/forge/factory/pull_requests.hpp"
#include "tests/fixtures/forge_fakes/fake_forge.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {
namespace {

using forge_fakes::FakeForge;
using forge_fakes::Received;
using forge_fakes::Reply;

ForgeEndpoints endpoints_for(const FakeForge& fake) {
  ForgeEndpoints e;
  e.github_api = fake.base();
  e.github_web = fake.base();
  e.azure_devops_profile = fake.base();
  e.azure_devops_public = fake.base();
  e.ca_file = fake.ca_file();
  return e;
}

// The token goes to the handle and to the HTTP client; the tests see it again as the Bearer header
// of the recorded requests.
FactoryForge github_forge(const FakeForge& fake, GithubMergeMethod method = GithubMergeMethod::Squash) {
  GithubAccountConfig config;
  config.merge_method = method;
  return FactoryGithub{config, "ghp_t0k3n", std::nullopt, github_http_client(endpoints_for(fake), "ghp_t0k3n"), fake.base()};
}

// Squash is on unless a test turns it off; the merge test passes false and expects that value in
// the merge body.
FactoryForge gitlab_forge(const FakeForge& fake, bool squash = true) {
  GitlabAccountConfig config;
  config.base_url = fake.base();
  config.merge_squash = squash;
  GitlabToken token;
  token.token = "glpat-t0k3n";
  return FactoryGitlab{config, token, gitlab_http_client(endpoints_for(fake), fake.base(), "glpat-t0k3n").value()};
}

// The base URL ends in a slash on purpose: the expected pull request URL has a single slash after
// the host, so the code has to cope with the extra one. The strategy and the kept source branch
// reappear in the body of the completing PATCH.
FactoryForge azure_forge(const FakeForge& fake) {
  AzureDevopsAccountConfig config;
  config.base_url = fake.base() + "/";
  config.merge_strategy = AzureDevopsMergeStrategy::RebaseMerge;
  config.delete_source_branch = false;
  return FactoryAzureDevops{config, azure_devops_http_client(endpoints_for(fake), config.base_url, AzureDevopsPat{"adopat"}, AzCli{})};
}

// A body that does not parse fails the test but does not stop it; the caller goes on with a
// default value.
json::Value body_of(const Received& r) {
  auto parsed = json::parse(r.body);
  EXPECT_TRUE(parsed) << r.body;
  return parsed ? *parsed : json::Value();
}

// The canonical form puts keys in alphabetical order, so expected strings list them that way
// whatever order the sender wrote them in.
std::string text_of(const Received& r) { return json::to_canonical(body_of(r)); }

// The default description ends with the default trailer. A test that replaces one has to keep the
// two matching, as the Azure DevOps test does by passing both. Source and target branch are fixed,
// and a fork is set on the returned value.
PullRequestAsk ask(std::string repository, std::string description = "Adds hello.\n\n<!-- marker -->",
                   std::string trailer = "<!-- marker -->") {
  return PullRequestAsk{std::move(repository), "wendro/fix-1", "main", "Add hello", std::move(description), std::move(trailer), std::nullopt};
}

std::vector<std::string> calls(const FakeForge& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.received()) out.push_back(r.method + " " + r.target);
  return out;
}

// Serves as the lookup's element and as the answer to PUT, so number 7 and its web URL are what a
// reused merge request must report.
const char* kMergeRequest = R"({"iid":7,"title":"Add hello","source_branch":"wendro/fix-1","target_branch":"main",
  "source_project_id":1,"target_project_id":1,"state":"opened","web_url":"https://gl/acme/widget/-/merge_requests/7"})";

// Covers a merge request that appears between lookup and opening: the lookup finds none, POST
// answers 409, a second lookup finds number 7, and its description is replaced by PUT. That makes
// four requests, and the result has to be marked as reused.
TEST(FactoryPullRequestGitlab, A409ReusesTheMergeRequestTheSecondLookupFinds) {
  FakeForge fake;
  // The first lookup gets the empty list and the second gets the merge request.
  fake.route("GET", "/api/v4/projects/acme%2Fwidget/merge_requests",
             {Reply::json("[]"), Reply::json(std::string("[") + kMergeRequest + "]")});
  fake.route("POST", "/api/v4/projects/acme%2Fwidget/merge_requests", Reply::json(R"({"message":["Another open merge request already exists"]})", 409));
  fake.route("PUT", "/api/v4/projects/acme%2Fwidget/merge_requests/7", Reply::json(kMergeRequest));
  FactoryForge forge = gitlab_forge(fake);
  auto opened = open_or_reuse_pull_request(forge, ask("acme/widget"));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->number, 7u);
  EXPECT_EQ(opened->url, "https://gl/acme/widget/-/merge_requests/7");
  EXPECT_TRUE(opened->reused);
  auto got = fake.received();
  ASSERT_EQ(got.size(), 4u);
  // Compares the start of the query, so further parameters may follow; the slash in the branch
  // name has to arrive as %2F.
  EXPECT_EQ(got[0].query.find("state=opened&source_branch=wendro%2Ffix-1"), 0u) << got[0].query;
  EXPECT_EQ(text_of(got[1]),
            R"({"description":"Adds hello.\n\n<!-- marker -->","source_branch":"wendro/fix-1","target_branch":"main","title":"Add hello"})");
  EXPECT_EQ(got[3].method, "PUT");
  // The update carries the description alone, so title and branches of the existing merge request
  // stay as they are.
  EXPECT_EQ(text_of(got[3]), R"({"description":"Adds hello.\n\n<!-- marker -->"})");
}

TEST(FactoryPullRequestGitlab, RefusalsAndReuseFollowTheirOwnPaths) {
  {  // An open merge request: no POST, its description replaced.
    FakeForge fake;
    fake.route("GET", "/api/v4/projects/acme%2Fwidget/merge_requests", Reply::json(std::string("[") + kMergeRequest + "]"));
    fake.route("PUT", "/api/v4/projects/acme%2Fwidget/merge_requests/7", Reply::json(kMergeRequest));
    FactoryForge forge = gitlab_forge(fake);
    ASSERT_TRUE(open_or_reuse_pull_request(forge, ask("acme/widget")));
    EXPECT_EQ(fake.count("POST", "/api/v4/projects/acme%2Fwidget/merge_requests"), 0u);
    EXPECT_EQ(fake.count("PUT", "/api/v4/projects/acme%2Fwidget/merge_requests/7"), 1u);
  }
  {  // 409 and still none open.
    FakeForge fake;
    // This one reply answers both lookups, so the one after the 409 finds nothing either and the
    // conflict becomes an error.
    fake.route("GET", "/api/v4/projects/acme%2Fwidget/merge_requests", Reply::json("[]"));
    fake.route("POST", "/api/v4/projects/acme%2Fwidget/merge_requests", Reply::json(R"({"message":"conflict"})", 409));
    FactoryForge forge = gitlab_forge(fake);
    auto got = open_or_reuse_pull_request(forge, ask("acme/widget"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string().rfind("GitLab refused the merge request and none is open: ", 0), 0u) << got.error().to_string();
    // The message has to keep the forge's status as well as the sentence put in front of it.
    EXPECT_NE(got.error().to_string().find("409"), std::string::npos);
  }
  {  // 403: one lookup only, the refusal under its context.
    FakeForge fake;
    fake.route("GET", "/api/v4/projects/acme%2Fwidget/merge_requests", Reply::json("[]"));
    fake.route("POST", "/api/v4/projects/acme%2Fwidget/merge_requests", Reply::json(R"({"message":"403 Forbidden"})", 403));
    FactoryForge forge = gitlab_forge(fake);
    auto got = open_or_reuse_pull_request(forge, ask("acme/widget"));
    ASSERT_FALSE(got);
    // The front of the chain is the context added last. The forge's status must still be readable
    // beneath it, as the next line checks.
    EXPECT_EQ(got.error().chain().front(), "could not open the GitLab merge request");
    EXPECT_EQ(gitlab_error_status(got.error()), 403);
    // A second lookup belongs to the 409 path; a 403 must not cause one.
    EXPECT_EQ(fake.count("GET", "/api/v4/projects/acme%2Fwidget/merge_requests"), 1u);
  }
  FakeForge fake;
  FactoryForge forge = gitlab_forge(fake);
  EXPECT_EQ(open_or_reuse_pull_request(forge, ask("widget")).error().to_string(), "not a GitLab project path: \"widget\"");
  auto no_branch = ask("acme/widget");
  no_branch.target_branch.clear();
  EXPECT_EQ(open_or_reuse_pull_request(forge, no_branch).error().to_string(), "a merge request needs a source and a target branch");
  auto fork = ask("acme/widget");
  fork.fork_repository = "me/widget";
  EXPECT_EQ(open_or_reuse_pull_request(forge, fork).error().to_string(), "fork pull requests work with GitHub factory accounts only");
  EXPECT_TRUE(fake.received().empty());
}

// Tests the cutting function by itself first, then the text that reaches the forge. The limit
// counts characters and not bytes, and the trailer must survive whole.
TEST(FactoryPullRequestAzureDevops, TheDescriptionIsCutToFourThousandCharactersKeepingTheTrailer) {
  const std::string trailer = "\n<!-- wendro-factory:item=42 -->";
  struct Case {
    std::size_t head;  // characters before the trailer
    // The trailer is 32 characters long. With a head of 3968 the total is exactly 4000 and nothing
    // changes; with 3969 it is 4001 and the text is cut. The last two cases use trailers so long
    // that no room is left for the head.
    std::size_t trailer;
  } cases[] = {{4000 - trailer.size(), trailer.size()}, {4001 - trailer.size(), trailer.size()}, {5000, 3967}, {5000, 3990}};
  for (const auto& c : cases) {
    // The length picks the text: 32 means the real trailer, any other length a filler of that many
    // letters.
    const std::string tail = c.trailer == trailer.size() ? trailer : std::string(c.trailer, 't');
    std::string head;
    // The two-byte letter tells characters from bytes: a head of 3968 takes 7936 bytes and still
    // has to fit.
    for (std::size_t i = 0; i < c.head; ++i) head += "é";  // two bytes, one character
    const std::string fitted = fit_azure_devops_description(head + tail, tail);
    const std::size_t total = c.head + tail.size();
    if (total <= 4000) {
      EXPECT_EQ(fitted, head + tail);
    } else {
      EXPECT_TRUE(fitted.ends_with(std::string(kAzureDevopsCutMarker) + tail)) << c.head;
      // The cut marker takes 33 characters. For a total of 4001, 4000 - 32 - 33 leaves 3935
      // characters of the head, and the result is 4000 again. A trailer of 3967 leaves none. The
      // comparison comes first because the sizes are unsigned: 4000 - 3990 - 33 would wrap to a
      // huge number. In that case marker and trailer both stay whole, 4023 characters in all.
      const std::size_t room = tail.size() + 33 >= 4000 ? 0 : 4000 - tail.size() - 33;
      EXPECT_EQ(text::count_code_points(fitted), room + 33 + tail.size()) << c.head;
    }
  }

  FakeForge fake(FakeForge::Transport::tls);
  // The organization name holds a space, so the API path and the web URL must both carry it as
  // %20.
  const std::string r = "/my%20org/proj/_apis/git/repositories/widget";
  fake.route("GET", r + "/pullrequests", Reply::json(R"({"value":[]})"));
  fake.route("POST", r + "/pullrequests", Reply::json(R"({"pullRequestId":12})"));
  fake.route("PATCH", r + "/pullrequests/12", Reply::json(R"({"pullRequestId":12})"));
  FactoryForge forge = azure_forge(fake);
  // 3969 letters plus the 32 of the trailer make 4001, one over the limit. The text is plain
  // ASCII, so the byte size checked below equals the number of characters.
  const std::string long_text = std::string(4001 - trailer.size(), 'x') + trailer;
  auto opened = open_or_reuse_pull_request(forge, ask("my org/proj/widget", long_text, trailer));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->number, 12u);
  EXPECT_FALSE(opened->reused);
  // The answer to POST holds nothing but an id, so the URL has to be put together from the base
  // address and the repository name.
  EXPECT_EQ(opened->url, fake.base() + "/my%20org/proj/_git/widget/pullrequest/12");
  auto got = fake.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].query, "searchCriteria.sourceRefName=refs%2Fheads%2Fwendro%2Ffix-1&searchCriteria.status=active&api-version=7.1");
  auto posted = body_of(got[1]);
  const std::string sent = posted.find("description")->as_string();
  EXPECT_EQ(sent.size(), 4000u);
  EXPECT_TRUE(sent.ends_with(trailer));
  EXPECT_EQ(posted.find("sourceRefName")->as_string(), "refs/heads/wendro/fix-1");
  EXPECT_EQ(posted.find("targetRefName")->as_string(), "refs/heads/main");
  // A freshly opened request is followed by a PATCH with the description, and it has to send the
  // same cut text as the POST did.
  EXPECT_EQ(body_of(got[2]).find("description")->as_string(), sent);
}

TEST(FactoryPullRequestAzureDevops, AnActiveRequestIsReusedAndBadNamesSendNothing) {
  FakeForge fake(FakeForge::Transport::tls);
  const std::string r = "/org/proj/_apis/git/repositories/widget";
  // The active request targets dev while the ask names main. It is reused all the same, because
  // the lookup filters on the source branch and not on the target.
  fake.route("GET", r + "/pullrequests", Reply::json(R"({"value":[{"pullRequestId":5,"targetRefName":"refs/heads/dev"}]})"));
  fake.route("PATCH", r + "/pullrequests/5", Reply::json("{}"));
  FactoryForge forge = azure_forge(fake);
  auto opened = open_or_reuse_pull_request(forge, ask("org/proj/widget"));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->number, 5u);
  EXPECT_EQ(calls(fake).size(), 2u);
  // One segment too few and one too many. Both are refused by the name check, so the call count
  // stays at the two from the reuse above.
  for (std::string_view bad : {"org/proj", "org/proj/widget/x"})
    EXPECT_EQ(open_or_reuse_pull_request(forge, ask(std::string(bad))).error().to_string(),
              fmt::format("'{}' is not an organization/project/repository name", bad));
  EXPECT_EQ(calls(fake).size(), 2u);

  FakeForge refusing(FakeForge::Transport::tls);
  refusing.route("GET", r + "/pullrequests", Reply::json(R"({"value":[]})"));
  // A successful answer without pullRequestId has to be an error, since later steps need the
  // number.
  refusing.route("POST", r + "/pullrequests", Reply::json(R"({"status":"active"})"));
  FactoryForge other = azure_forge(refusing);
  EXPECT_EQ(open_or_reuse_pull_request(other, ask("org/proj/widget")).error().to_string(), "pull request without an id");
}

// GitHub's head filter has the form owner:branch. Without a fork the owner comes from the target
// repository, giving acme:wendro/fix-1. With fork me/widget it is me:wendro/fix-1, while the
// requests still go to acme/widget.
TEST(FactoryPullRequestGithub, TheLookupFiltersOnOwnerAndBranchAndTheForkOwnerWhenThereIsOne) {
  struct Case {
    std::optional<std::string> fork;
    // The filter is percent-encoded for the query. The head goes into the JSON body unencoded, and
    // names an owner only when there is a fork.
    std::string filter, head;
  } cases[] = {{std::nullopt, "acme%3Awendro%2Ffix-1", "wendro/fix-1"}, {"me/widget", "me%3Awendro%2Ffix-1", "me:wendro/fix-1"}};
  for (const auto& c : cases) {
    FakeForge fake;
    fake.route("GET", "/repos/acme/widget/pulls", Reply::json("[]"));
    fake.route("POST", "/repos/acme/widget/pulls", Reply::json(R"({"number":3})"));
    fake.route("PATCH", "/repos/acme/widget/pulls/3", Reply::json(R"({"number":3})"));
    FactoryForge forge = github_forge(fake);
    auto a = ask("acme/widget");
    a.fork_repository = c.fork;
    auto opened = open_or_reuse_pull_request(forge, a);
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ(opened->number, 3u);
    EXPECT_EQ(opened->url, "");  // no html_url in the answer
    auto got = fake.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].query, "state=open&head=" + c.filter);
    EXPECT_EQ(body_of(got[1]).find("head")->as_string(), c.head);
    EXPECT_EQ(body_of(got[1]).find("base")->as_string(), "main");
    EXPECT_EQ(text_of(got[2]), R"({"body":"Adds hello.\n\n<!-- marker -->"})");
    EXPECT_EQ(got[2].header("authorization"), "Bearer ghp_t0k3n");
  }
  FakeForge fake;
  fake.route("GET", "/repos/acme/widget/pulls", Reply::json(R"([{"number":9,"html_url":"https://gh/acme/widget/pull/9"}])"));
  // The PATCH answer is empty, so number and URL of a reused request have to come from the lookup.
  fake.route("PATCH", "/repos/acme/widget/pulls/9", Reply::json("{}"));
  FactoryForge forge = github_forge(fake);
  auto reused = open_or_reuse_pull_request(forge, ask("acme/widget"));
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->url, "https://gh/acme/widget/pull/9");
  EXPECT_EQ(fake.count("POST", "/repos/acme/widget/pulls"), 0u);
  // More than one slash is not an owner/name pair, so a path with dot segments is refused.
  EXPECT_EQ(open_or_reuse_pull_request(forge, ask("acme/widget/../x")).error().to_string(), "'acme/widget/../x' is not an owner/name repository");
}

// Opening is POST followed by PATCH, and here the PATCH fails with 502 once. The first call must
// report the failure although number 3 already exists. The second call finds it by lookup and
// updates it, so the count of POSTs stays at one.
TEST(FactoryPullRequestGithub, AnOutageAfterTheOpeningLeavesOnePullRequest) {
  FakeForge fake;
  // The second lookup plays the state after the first call: the pull request is there, though its
  // description was not updated.
  fake.route("GET", "/repos/acme/widget/pulls", {Reply::json("[]"), Reply::json(R"([{"number":3}])")});
  fake.route("POST", "/repos/acme/widget/pulls", Reply::json(R"({"number":3})", 201));
  fake.route("PATCH", "/repos/acme/widget/pulls/3", {Reply{502, {}, "Bad Gateway"}, Reply::json(R"({"number":3})")});
  FactoryForge forge = github_forge(fake);
  auto first = open_or_reuse_pull_request(forge, ask("acme/widget"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().chain().front(), "could not update the pull request description");
  EXPECT_EQ(github_error_status(first.error()), 502);
  auto again = open_or_reuse_pull_request(forge, ask("acme/widget"));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->number, 3u);
  EXPECT_EQ(fake.count("POST", "/repos/acme/widget/pulls"), 1u);
}

// Each forge needs a different way to swap the label: GitLab does it in one PUT, GitHub deletes
// the other tiers blindly, and Azure DevOps reads the list first and deletes what it finds there.
TEST(FactoryPullRequestLabels, EachForgeEndsWithTheTiersLabelOnly) {
  {
    FakeForge fake;
    fake.route("PUT", "/api/v4/projects/acme%2Fwidget/merge_requests/7", Reply::json(kMergeRequest));
    FactoryForge forge = gitlab_forge(fake);
    ASSERT_TRUE(label_pull_request_tier(forge, "acme/widget", 7, FactoryTier::T0));
    // Tier T0 is added and the three others are named for removal in the same request, so there is
    // no moment without a tier label.
    EXPECT_EQ(fake.received().at(0).body, R"({"add_labels":"factory:t0","remove_labels":"factory:t1,factory:t2,factory:t3"})");
  }
  {  // Labels that are not on the request answer 404, which costs nothing.
    FakeForge fake;
    fake.route("POST", "/repos/acme/widget/issues/3/labels", Reply::json("[]"));
    FactoryForge forge = github_forge(fake);
    ASSERT_TRUE(label_pull_request_tier(forge, "acme/widget", 3, FactoryTier::T2));
    // The three other tiers go first, in ascending order, and T2 is added last. The colon is
    // encoded as %3A in the path but stays plain in the body.
    const std::vector<std::string> want = {"DELETE /repos/acme/widget/issues/3/labels/factory%3At0",
                                           "DELETE /repos/acme/widget/issues/3/labels/factory%3At1",
                                           "DELETE /repos/acme/widget/issues/3/labels/factory%3At3",
                                           "POST /repos/acme/widget/issues/3/labels"};
    EXPECT_EQ(calls(fake), want);
    EXPECT_EQ(fake.received().back().body, R"({"labels":["factory:t2"]})");
  }
  {  // Only the other tiers' labels go; a label of the user's stays.
    FakeForge fake(FakeForge::Transport::tls);
    const std::string labels = "/org/proj/_apis/git/repositories/widget/pullrequests/5/labels";
    // One label of another tier, one of the user's and one entry without a name. The first alone
    // leads to a DELETE, and the nameless one must not cause an error.
    fake.route("GET", labels, Reply::json(R"({"value":[{"name":"factory:t3"},{"name":"needs-docs"},{"id":1}]})"));
    fake.route("DELETE", labels + "/factory%3At3", Reply{204, {}, ""});
    fake.route("POST", labels, Reply::json(R"({"name":"factory:t1"})"));
    FactoryForge forge = azure_forge(fake);
    auto done = label_pull_request_tier(forge, "org/proj/widget", 5, FactoryTier::T1);
    ASSERT_TRUE(done) << done.error().to_string();
    auto got = calls(fake);
    ASSERT_EQ(got.size(), 3u);
    // A prefix match, because the target may go on with a query after the path.
    EXPECT_EQ(got[1].rfind("DELETE " + labels + "/factory%3At3", 0), 0u);
    EXPECT_EQ(fake.received().back().body, R"({"name":"factory:t1"})");
    EXPECT_EQ(label_pull_request_tier(forge, "org/widget", 5, FactoryTier::T1).error().to_string(),
              "'org/widget' is not an organization/project/repository name");
    EXPECT_EQ(calls(fake).size(), 3u);
  }
}

// The merge request names the commit the factory pushed, so a forge can refuse when the branch has
// moved since. Method, squash and strategy come from the account settings built into each handle.
TEST(FactoryPullRequestMerge, EachForgeMergesAtThePushedHeadWithTheAccountsSettings) {
  const std::string sha = "0123456789abcdef0123456789abcdef01234567";
  {
    FakeForge fake;
    fake.route("PUT", "/repos/acme/widget/pulls/3/merge", Reply::json(R"({"merged":true})"));
    FactoryForge forge = github_forge(fake, GithubMergeMethod::Rebase);
    ASSERT_TRUE(merge_forge_pull_request(forge, "acme/widget", 3, sha));
    EXPECT_EQ(text_of(fake.received().at(0)), R"({"merge_method":"rebase","sha":")" + sha + R"("})");
  }
  {  // A three-segment project path is one path segment.
    FakeForge fake;
    fake.route("PUT", "/api/v4/projects/grp%2Fsub%2Fwidget/merge_requests/7/merge", Reply::json(kMergeRequest));
    FactoryForge forge = gitlab_forge(fake, false);
    ASSERT_TRUE(merge_forge_pull_request(forge, "grp/sub/widget", 7, sha));
    EXPECT_EQ(text_of(fake.received().at(0)), R"({"sha":")" + sha + R"(","squash":false})");
    // A branch name is refused where a commit id is expected, since it would not pin the merge to
    // one commit.
    EXPECT_EQ(merge_forge_pull_request(forge, "grp/sub/widget", 7, "main").error().to_string(), "not a commit id: main");
  }
  {
    FakeForge fake(FakeForge::Transport::tls);
    // The refusal reaches the caller as an error whose text mentions a conflict, which is what
    // error_mentions_conflict looks for beneath the added context.
    fake.route("PATCH", "/org/proj/_apis/git/repositories/widget/pullrequests/5",
               Reply::json(R"({"message":"TF401192: the pull request has merge conflicts"})", 409));
    FactoryForge forge = azure_forge(fake);
    auto merged = merge_forge_pull_request(forge, "org/proj/widget", 5, sha);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().chain().front(), "could not complete pull request 5");
    EXPECT_TRUE(error_mentions_conflict(merged.error()));
    // The request was recorded although it was refused, so its body can still be checked: the
    // commit to merge, the strategy and the kept source branch.
    EXPECT_EQ(text_of(fake.received().at(0)),
              R"({"completionOptions":{"deleteSourceBranch":false,"mergeStrategy":"rebaseMerge"},"lastMergeSourceCommit":{"commitId":")" +
                  sha + R"("},"status":"completed"})");
  }
  // A refusal for another reason must not pass as a conflict. The next line shows that letter case
  // does not matter and that the word is found under a context added later.
  EXPECT_FALSE(error_mentions_conflict(ForgeError(Error("GitHub request failed with 405: Base branch was modified"))));
  EXPECT_TRUE(error_mentions_conflict(ForgeError(Error("Merge CONFLICT").context("could not merge #3"))));
}

TEST(FactoryPullRequestFollow, AzureDevopsStateFilesCommentsAndRetries) {
  FakeForge fake(FakeForge::Transport::tls);
  const std::string r = "/org/proj/_apis/git/repositories/widget";
  // One reply for each of the four state calls below, in that order: open with conflicts,
  // completed, abandoned, and an answer without a status. Adding a call between them would shift
  // the replies.
  fake.route("GET", r + "/pullrequests/5",
             {Reply::json(R"({"status":"active","mergeStatus":"conflicts"})"),
              Reply::json(R"({"status":"completed","closedDate":"2026-12-30T10:00:00Z","lastMergeCommit":{"commitId":"abc1234"},
                  "lastMergeSourceCommit":{"commitId":"def5678"}})"),
              Reply::json(R"({"status":"abandoned"})"), Reply::json(R"({"mergeStatus":"queued"})")});
  // The files come from the iteration with the highest numeric id, here 3. It is not the last
  // entry, and the id "9" does not count because it is a string.
  fake.route("GET", r + "/pullrequests/5/iterations", Reply::json(R"({"value":[{"id":1},{"id":3},{"id":"9"},{"id":2}]})"));
  // Leading slashes are stripped, even two of them, and an entry without an item is skipped, so
  // four entries give three paths.
  fake.route("GET", r + "/pullrequests/5/iterations/3/changes",
             Reply::json(R"({"changeEntries":[{"item":{"path":"/src/a.c"}},{"item":{"path":"//docs/b.md"}},{"changeType":"edit"},{"item":{"path":"x/y"}}]})"));
  FactoryForge forge = azure_forge(fake);
  auto open = forge_pull_state(forge, "org/proj/widget", 5);
  ASSERT_TRUE(open) << open.error().to_string();
  EXPECT_TRUE(open->open && open->conflicts && !open->merged);
  auto merged = forge_pull_state(forge, "org/proj/widget", 5);
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->merged && !merged->open);
  EXPECT_EQ(merged->merge_commit, "abc1234");
  EXPECT_EQ(merged->head_sha, "def5678");
  EXPECT_TRUE(merged->closed_at.has_value());
  auto abandoned = forge_pull_state(forge, "org/proj/widget", 5);
  EXPECT_TRUE(abandoned && !abandoned->open && !abandoned->merged);
  // Neither open nor closed can be concluded without a status, so this has to be an error rather
  // than a default state.
  EXPECT_EQ(forge_pull_state(forge, "org/proj/widget", 5).error().to_string(), "pull request without a status");
  auto files = forge_pull_files(forge, "org/proj/widget", 5);
  ASSERT_TRUE(files) << files.error().to_string();
  EXPECT_EQ(*files, (std::vector<std::string>{"src/a.c", "docs/b.md", "x/y"}));

  fake.route("POST", "/org/proj/_apis/wit/workItems/77/comments", Reply::json("{}"));
  ASSERT_TRUE(forge_comment_and_close_issue(forge, "org/proj/widget", "Resolved by #5 <b>&</b>", 77));
  const auto comment = fake.received().back();
  // Comments on work items use an API version of their own, unlike the 7.1 of the pull request
  // lookup.
  EXPECT_EQ(comment.query, "api-version=7.1-preview.4");
  // The text must arrive as given; markup characters are not escaped on the way.
  EXPECT_EQ(body_of(comment).find("text")->as_string(), "Resolved by #5 <b>&</b>");
  // No route exists for item 78, so the comment fails and the error has to say which step it was.
  auto missing = forge_comment_and_close_issue(forge, "org/proj/widget", "x", 78);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain().front(), "could not comment on the work item");

  // Three failed builds of the head, the second retry refused: the third is not tried.
  const std::string head = "0123456789abcdef0123456789abcdef01234567";
  // Builds 30, 20 and 10 belong to the head, and partiallySucceeded counts as failed. Build 5 was
  // made from another commit and must be left alone. The order of the list is the order of the
  // retries.
  fake.route("GET", "/org/proj/_apis/build/builds",
             Reply::json(R"({"value":[
               {"id":30,"status":"completed","result":"failed","triggerInfo":{"pr.sourceSha":")" + head + R"("}},
               {"id":20,"status":"completed","result":"partiallySucceeded","triggerInfo":{"pr.sourceSha":")" + head + R"("}},
               {"id":10,"status":"completed","result":"failed","triggerInfo":{"pr.sourceSha":")" + head + R"("}},
               {"id":5,"status":"completed","result":"failed","triggerInfo":{"pr.sourceSha":"ffff"}}]})"));
  fake.route("PATCH", "/org/proj/_apis/build/builds/30", Reply::json("{}"));
  fake.route("PATCH", "/org/proj/_apis/build/builds/20", Reply::json(R"({"message":"no"})", 403));
  auto rerun = forge_rerun_failed_ci(forge, "org/proj/widget", head, 5);
  ASSERT_FALSE(rerun);
  // Build 30 was retried before the refusal, yet the whole call reports an error that names the
  // build it stopped at.
  EXPECT_EQ(rerun.error().chain().front(), "could not retry build 20");
  EXPECT_EQ(fake.count("PATCH", "/org/proj/_apis/build/builds/30"), 1u);
  EXPECT_EQ(fake.count("PATCH", "/org/proj/_apis/build/builds/10"), 0u);
  EXPECT_EQ(fake.count("PATCH", "/org/proj/_apis/build/builds/5"), 0u);

  FakeForge empty(FakeForge::Transport::tls);
  empty.route("GET", r + "/pullrequests/5/iterations", Reply::json(R"({"value":[]})"));
  empty.route("GET", "/org/proj/_apis/build/builds", Reply::json(R"({"value":[]})"));
  FactoryForge quiet = azure_forge(empty);
  EXPECT_EQ(forge_pull_files(quiet, "org/proj/widget", 5).error().to_string(), "the pull request has no iterations");
  // The fallback of 99 keeps an error from looking like the expected zero. No builds at all is a
  // success with nothing retried.
  EXPECT_EQ(forge_rerun_failed_ci(quiet, "org/proj/widget", head, 5).value_or(99), 0u);
  EXPECT_EQ(empty.count("PATCH", "/org/proj/_apis/build/builds/30"), 0u);
}

TEST(FactoryPullRequestFollow, GithubAndGitlabReadStateCommentCloseAndRetry) {
  const std::string head = "0123456789abcdef0123456789abcdef01234567";
  {
    FakeForge fake;
    fake.route("GET", "/repos/acme/widget/pulls/3",
               Reply::json(R"({"state":"closed","merged":true,"merge_commit_sha":"abc1234","merged_at":"2026-12-30T10:00:00Z",
                   "head":{"sha":"def5678"}})"));
    fake.route("GET", "/repos/acme/widget/pulls/3/files", Reply::json(R"([{"filename":"src/a.c"},{"filename":"README.md"}])"));
    fake.route("POST", "/repos/acme/widget/issues/1/comments", Reply::json("{}"));
    fake.route("PATCH", "/repos/acme/widget/issues/1", Reply::json("{}"));
    // Run 8 failed and run 9 succeeded, so one rerun is expected; run 9 has no rerun route.
    fake.route("GET", "/repos/acme/widget/actions/runs",
               Reply::json(R"({"workflow_runs":[{"id":8,"conclusion":"failure"},{"id":9,"conclusion":"success"}]})"));
    fake.route("POST", "/repos/acme/widget/actions/runs/8/rerun-failed-jobs", Reply{201, {}, ""});
    FactoryForge forge = github_forge(fake);
    auto state = forge_pull_state(forge, "acme/widget", 3);
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_TRUE(state->merged && !state->open);
    EXPECT_EQ(state->merge_commit, "abc1234");
    EXPECT_EQ(state->head_sha, "def5678");
    EXPECT_EQ(forge_pull_files(forge, "acme/widget", 3).value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"src/a.c", "README.md"}));
    ASSERT_TRUE(forge_comment_and_close_issue(forge, "acme/widget", "Resolved by #3", 1));
    // The closing request is the last one recorded, so the comment has to be posted before the
    // issue is closed.
    EXPECT_EQ(fake.received().back().body, R"({"state":"closed"})");
    // The fallback of 0 differs from the expected 1, so an error cannot pass for a retry.
    EXPECT_EQ(forge_rerun_failed_ci(forge, "acme/widget", head, 3).value_or(0), 1u);
  }
  {
    FakeForge fake;
    fake.route("GET", "/api/v4/projects/acme%2Fwidget/merge_requests/7",
               Reply::json(R"({"iid":7,"title":"t","source_branch":"b","target_branch":"main","source_project_id":1,"target_project_id":1,
                   "state":"opened","has_conflicts":true,"web_url":"u"})"));
    fake.route("POST", "/api/v4/projects/acme%2Fwidget/issues/2/notes", Reply::json("{}"));
    fake.route("PUT", "/api/v4/projects/acme%2Fwidget/issues/2", Reply::json("{}"));
    fake.route("GET", "/api/v4/projects/acme%2Fwidget/pipelines",
               Reply::json(R"([{"id":40,"status":"failed","ref":"b","sha":")" + head + R"(","web_url":"u"}])"));
    fake.route("POST", "/api/v4/projects/acme%2Fwidget/pipelines/40/retry", Reply::json(R"({"id":40})"));
    // For a renamed file the new path is reported, so a.c moved to b.c gives b.c alone.
    fake.route("GET", "/api/v4/projects/acme%2Fwidget/merge_requests/7/diffs",
               Reply::json(R"([{"old_path":"a.c","new_path":"b.c","new_file":false,"renamed_file":true,"deleted_file":false}])"));
    FactoryForge forge = gitlab_forge(fake);
    EXPECT_EQ(forge_pull_files(forge, "acme/widget", 7).value_or(std::vector<std::string>{}), (std::vector<std::string>{"b.c"}));
    auto state = forge_pull_state(forge, "acme/widget", 7);
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_TRUE(state->open && state->conflicts);
    ASSERT_TRUE(forge_comment_and_close_issue(forge, "acme/widget", "Resolved by #7", 2));
    // GitLab closes an issue through a state event, where GitHub is sent the new state itself.
    EXPECT_EQ(fake.received().back().body, R"({"state_event":"close"})");
    auto retried = forge_rerun_failed_ci(forge, "acme/widget", head, 7);
    ASSERT_TRUE(retried) << retried.error().to_string();
    // One failed pipeline for the head was retried, and the result counts the retries.
    EXPECT_EQ(*retried, 1u);
  }
}

}  // namespace
}  // namespace wendro::forge
