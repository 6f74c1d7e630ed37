// A run's change requests on GitLab and Azure DevOps against the loopback forges, through the
// credential's handle: opened or reused by branch, the tier label, and the factory's merge step
// merging at the pushed head and picking the merge commit up afterwards.

#include <gtest/gtest.h>

#include "daemon/factory/forge/client_change_requests.hpp"
#include "daemon/factory/forge/forge_handle.hpp"
#include "daemon/factory/forge/merge.hpp"
#include "daemon/factory/forge/run_forge.hpp"
#include "tests/fixtures/forge_fakes/fake_forge.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::factory {
namespace {

using forge_fakes::FakeForge;
using forge_fakes::Received;
using forge_fakes::Reply;

// Opens, labels and merges change requests against an in-process forge and asserts on the exact
// requests it received. The credentials built here carry a handle with the HTTP client, and
// change_requests_for needs that handle to make the GitLab or Azure DevOps implementation. A test
// sets canned replies per method and path, notes how many requests have arrived, acts, and reads
// the later ones through since. A completed merge takes two passes over one Approved record: the
// first sends the merge and remembers the head, the second reads the request back and keeps the
// merge commit. kSha stands for the pushed head throughout.
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";

// Every address set here leads to the fake, and ca_file lets a client verify the certificate of a
// fake started with TLS.
forge::ForgeEndpoints endpoints_for(const FakeForge& fake) {
  forge::ForgeEndpoints e;
  e.github_api = fake.base();
  e.github_web = fake.base();
  e.azure_devops_profile = fake.base();
  e.azure_devops_public = fake.base();
  e.ca_file = fake.ca_file();
  return e;
}

FactoryForgeCredential gitlab_credential(const FakeForge& fake) {
  GitlabAccountConfig config;
  config.base_url = fake.base();
  // Shows up again as `"squash":false` in the merge request body the GitLab test expects.
  config.merge_squash = false;
  GitlabToken token;
  token.token = "glpat-t0k3n";
  FactoryForgeCredential out{FactoryForgeCredential::Forge::Gitlab, fake.base(), "glpat-t0k3n", ""};
  out.handle = std::make_shared<const FactoryForgeHandle>(FactoryForgeHandle{forge::FactoryGitlab{
      config, token, forge::gitlab_http_client(endpoints_for(fake), fake.base(), "glpat-t0k3n").value()}});
  return out;
}

FactoryForgeCredential azure_credential(const FakeForge& fake) {
  AzureDevopsAccountConfig config;
  config.base_url = fake.base() + "/";
  // The strategy and the branch deletion come back as completionOptions in the body that completes
  // the pull request.
  config.merge_strategy = AzureDevopsMergeStrategy::Squash;
  config.delete_source_branch = true;
  FactoryForgeCredential out{FactoryForgeCredential::Forge::AzureDevops, fake.base(), "", "Basic eDphZG9wYXQ="};
  out.handle = std::make_shared<const FactoryForgeHandle>(FactoryForgeHandle{forge::FactoryAzureDevops{
      config, forge::azure_devops_http_client(endpoints_for(fake), config.base_url, forge::AzureDevopsPat{"adopat"}, forge::AzCli{})}});
  return out;
}

std::unique_ptr<ChangeRequestForge> requests_for(const FactoryForgeCredential& credential, const FakeForge& fake) {
  auto made = change_requests_for(credential, endpoints_for(fake));
  EXPECT_TRUE(made) << made.error().to_string();
  // A null result lets the caller's ASSERT_TRUE stop the test before it uses the pointer.
  return made ? std::move(*made) : nullptr;
}

// What the fake received from the `from`th request on.
std::vector<Received> since(const FakeForge& fake, std::size_t from) {
  // Both iterators must come from this one copy of the list. The start is clamped to its size, so
  // a `from` past the end gives an empty result instead of an invalid range.
  auto all = fake.received();
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

// Goes through the parser and the canonical writer, so an expected body does not depend on the
// spacing or key order of the request. A body that does not parse fails the test and yields an
// empty string.
std::string text_of(const Received& r) {
  auto parsed = json::parse(r.body);
  EXPECT_TRUE(parsed) << r.body;
  return parsed ? json::to_canonical(*parsed) : std::string();
}

const Uuid kItem = Uuid::parse("33333333-3333-4333-8333-333333333333").value();

// The default body ends with the item's marker line, the position marker_trailer looks for.
ChangeRequestOpen wanted(std::string repo, std::string body = "Prints hello.\n\n" + item_marker_line(kItem)) {
  return {std::move(repo), "wendro/add-hello", "main", "Add hello", std::move(body)};
}

// A run ready to merge: merge_sent_sha is left unset, which tells merge_pull_request that no merge
// has been sent for this head yet.
struct Approved {
  FactoryItem item;
  Internal internal;
  Approved(std::string repo, std::uint64_t number) {
    item.id = kItem;
    item.repo = std::move(repo);
    item.pull_number = number;
    internal.pushed_sha = kSha;
  }
};

const char* kMergeRequest = R"({"iid":7,"title":"Add hello","source_branch":"wendro/add-hello","target_branch":"main",
  "source_project_id":1,"target_project_id":1,"state":"opened","web_url":"https://gl/acme/widget/-/merge_requests/7"})";

TEST(GitlabChangeRequests, OpenReuseLabelAndMergeAtThePushedHead) {
  FakeForge fake;
  const std::string mrs = "/api/v4/projects/acme%2Fwidget/merge_requests";
  // Listed replies are served in order: the empty list makes the first open create a request, and
  // the second list makes the next open reuse it.
  fake.route("GET", mrs, {Reply::json("[]"), Reply::json(std::string("[") + kMergeRequest + "]")});
  fake.route("POST", mrs, Reply::json(kMergeRequest));
  fake.route("PUT", mrs + "/7", Reply::json(kMergeRequest));
  // The first pass reads the request as opened and sends the merge; the second reads it as merged
  // and takes merge_commit_sha from it.
  fake.route("GET", mrs + "/7",
             {Reply::json(kMergeRequest),
              Reply::json(R"({"iid":7,"title":"t","source_branch":"wendro/add-hello","target_branch":"main","source_project_id":1,
                  "target_project_id":1,"state":"merged","sha":")" + kSha + R"(","merge_commit_sha":"abc1234","web_url":"u"})")});
  fake.route("PUT", mrs + "/7/merge", Reply::json(kMergeRequest));
  auto requests = requests_for(gitlab_credential(fake), fake);
  ASSERT_TRUE(requests);
  EXPECT_EQ(requests->forge_name(), "GitLab");

  auto opened = requests->open_change_request(wanted("acme/widget"));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(*opened, (ChangeRequestRef{7, "https://gl/acme/widget/-/merge_requests/7", false}));
  auto again = requests->open_change_request(wanted("acme/widget"));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, (ChangeRequestRef{7, "https://gl/acme/widget/-/merge_requests/7", true}));
  // Still one POST after two opens, so the reuse came from the lookup by branch.
  EXPECT_EQ(fake.count("POST", mrs), 1u);

  std::size_t from = fake.received().size();
  ASSERT_TRUE(requests->label_tier("acme/widget", 7, FactoryTier::T0));
  auto labelled = since(fake, from);
  ASSERT_EQ(labelled.size(), 1u);
  EXPECT_EQ(labelled[0].target, mrs + "/7");
  // One update adds the new tier and removes the other three, so a change of tier does not leave
  // two tier labels behind.
  EXPECT_EQ(labelled[0].body, R"({"add_labels":"factory:t0","remove_labels":"factory:t1,factory:t2,factory:t3"})");

  Approved run("acme/widget", 7);
  from = fake.received().size();
  auto step = merge_pull_request(*requests, run.item, run.internal);
  ASSERT_TRUE(step) << step.error().to_string();
  // A merge that was accepted still answers Wait; Merged is reported only after the forge itself
  // shows the merge.
  EXPECT_EQ(*step, ChangeStep::Wait);
  EXPECT_EQ(run.internal.merge_sent_sha, kSha);
  EXPECT_EQ(run.item.detail, "Approved and merged #7; the factory picks the merge up on its next poll.");
  auto merged = since(fake, from);
  // The pass first reads the request and then sends the merge, so the merge is at index 1.
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[1].target, mrs + "/7/merge");
  // GitLab refuses the merge when the source branch is no longer at this sha, so commits pushed
  // later are not merged unseen.
  EXPECT_EQ(text_of(merged[1]), R"({"sha":")" + kSha + R"(","squash":false})");
  // The next pass follows instead of merging again, and keeps the merge commit.
  step = merge_pull_request(*requests, run.item, run.internal);
  ASSERT_TRUE(step) << step.error().to_string();
  EXPECT_EQ(*step, ChangeStep::Merged);
  EXPECT_EQ(run.internal.merge_sha, "abc1234");
  EXPECT_EQ(fake.count("PUT", mrs + "/7/merge"), 1u);
}

TEST(AzureDevopsChangeRequests, OpenKeepsTheMarkerAndAConflictingMergeGoesToConflictFixing) {
  FakeForge fake(FakeForge::Transport::tls);
  const std::string r = "/org/proj/_apis/git/repositories/widget";
  fake.route("GET", r + "/pullrequests", {Reply::json(R"({"value":[]})"), Reply::json(R"({"value":[{"pullRequestId":12}]})")});
  fake.route("POST", r + "/pullrequests", Reply::json(R"({"pullRequestId":12})"));
  fake.route("GET", r + "/pullrequests/12", Reply::json(R"({"status":"active","mergeStatus":"succeeded"})"));
  // The two opens below use up the replies before the 409, which leaves the 409 to answer the
  // merge.
  fake.route("PATCH", r + "/pullrequests/12",
             {Reply::json(R"({"pullRequestId":12})"), Reply::json(R"({"pullRequestId":12})"),
              Reply::json(R"({"message":"TF401192: the pull request has merge conflicts"})", 409)});
  auto requests = requests_for(azure_credential(fake), fake);
  ASSERT_TRUE(requests);
  EXPECT_EQ(requests->forge_name(), "Azure DevOps");

  // A description past the forge's limit is cut in its middle; the marker line stays whole.
  auto opened = requests->open_change_request(wanted("org/proj/widget", std::string(5000, 'x') + "\n" + item_marker_line(kItem)));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->number, 12u);
  EXPECT_FALSE(opened->reused);
  // Index 0 is the lookup by branch; index 1 is the POST that creates the pull request.
  auto posted = json::parse(fake.received().at(1).body).value();
  const std::string sent = posted.find("description")->as_string();
  EXPECT_EQ(sent.size(), 4000u);
  EXPECT_TRUE(sent.ends_with("\n" + item_marker_line(kItem))) << sent.substr(3900);
  auto again = requests->open_change_request(wanted("org/proj/widget"));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(again->reused);
  EXPECT_EQ(fake.count("POST", r + "/pullrequests"), 1u);

  Approved run("org/proj/widget", 12);
  const std::size_t from = fake.received().size();
  auto step = merge_pull_request(*requests, run.item, run.internal);
  ASSERT_TRUE(step) << step.error().to_string();
  EXPECT_EQ(*step, ChangeStep::ConflictFix);
  // Left unset after the conflict, so that a pass after the fix sends a merge again instead of
  // following one that never happened.
  EXPECT_EQ(run.internal.merge_sent_sha, std::nullopt);
  auto merging = since(fake, from);
  ASSERT_EQ(merging.size(), 2u);
  // The canonical form sorts the keys. lastMergeSourceCommit ties the completion to the pushed
  // head, as sha does on GitLab.
  EXPECT_EQ(text_of(merging[1]),
            R"({"completionOptions":{"deleteSourceBranch":true,"mergeStrategy":"squash"},"lastMergeSourceCommit":{"commitId":")" + kSha +
                R"("},"status":"completed"})");
}

TEST(ChangeRequestsFor, AForgeWithoutItsHandleIsRefusedBeforeAnyRequest) {
  FakeForge fake;
  FactoryForgeCredential gitlab = gitlab_credential(fake);
  FactoryForgeCredential azure = gitlab;
  azure.forge = FactoryForgeCredential::Forge::AzureDevops;  // a GitLab handle under an Azure DevOps credential
  FactoryForgeCredential bare = gitlab;
  bare.handle.reset();
  struct Case {
    const FactoryForgeCredential& credential;
    std::string_view error;
  } cases[] = {{bare, "the GitLab account was read without its client"},
               {azure, "the Azure DevOps account was read without its client"}};
  for (const auto& c : cases) {
    auto made = change_requests_for(c.credential, endpoints_for(fake));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(), c.error);
  }
  // Both refusals happen while the forge object is being made, before anything is sent.
  EXPECT_TRUE(fake.received().empty());
}

TEST(ChangeRequestsFor, TheMarkerTrailerIsTheLastLineOnly) {
  const std::string marker = item_marker_line(kItem);
  struct Case {
    std::string body;
    std::string trailer;
  } cases[] = {{"text\n\n" + marker, "\n" + marker}, {marker, marker}, {"text", ""}, {marker + "\nafter", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(marker_trailer(c.body), c.trailer) << c.body;
}

}  // namespace
}  // namespace wendro::factory
