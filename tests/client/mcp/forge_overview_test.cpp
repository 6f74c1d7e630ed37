// The assistant's forge overviews: the rows that tell which pull requests concern the user,
// and the per-account counts under a repository filter.

#include <gtest/gtest.h>

#include "client/mcp/assistant/forge_overview.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {
namespace {

// Builds forge data by hand and checks the JSON made from it: one row per GitHub or Azure DevOps
// pull request, then account summaries with counts, capped rows and errors. The lookup helper
// records a failure for an absent key and returns a static null, so the caller never dereferences
// a null pointer. Its result otherwise refers into the value passed in, which must outlive the
// use.
const json::Value& at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  EXPECT_NE(found, nullptr) << key;
  static const json::Value null;
  return found ? *found : null;
}

TEST(GithubPullRow, MineAndWaitingIgnoreCaseAndNeedALogin) {
  // The author and one reviewer are cased differently from the logins tried below, "Ann" against
  // "ann" and "CAROL" against "carol", so an exact comparison would fail.
  GithubPull pull{.repo = "acme/api", .number = 7, .title = "Fix", .author = "Ann", .draft = true,
                  .requested_reviewers = {"bob", "CAROL"}, .checks = GithubChecks::Failure,
                  .review_decision = GithubReviewDecision::ChangesRequested, .html_url = "https://x/7"};
  struct Case {
    std::optional<std::string> login;
    bool mine, waits;
  };
  // The author is not waiting on their own review, and a requested reviewer does not own the pull
  // request. Without a login neither flag can be true.
  for (const auto& c : {Case{"ann", true, false}, Case{"carol", false, true}, Case{std::nullopt, false, false}}) {
    SCOPED_TRACE(c.login.value_or("(no login)"));
    auto row = github_pull_row(pull, c.login);
    EXPECT_EQ(at(row, "mine").as_bool(), c.mine);
    EXPECT_EQ(at(row, "waits_for_my_review").as_bool(), c.waits);
  }
  const std::string text = json::to_compact(github_pull_row(pull, std::nullopt));
  // Only the start of the text is compared, up to the updated_at key, whose value is left open.
  // The keys appear in alphabetical order, not in the order of the struct's fields.
  EXPECT_TRUE(text.starts_with(R"({"author":"Ann","checks":"failure","draft":true,"mine":false,"number":7,"repo":"acme/api",)"
                               R"("requested_reviewers":["bob","CAROL"],"review":"changes_requested","title":"Fix","updated_at":)"))
      << text;
  GithubPull undecided = pull;
  undecided.review_decision.reset();
  // The key stays in the row with a null value when there is no decision. The temporary row lives
  // until the end of this full expression, so the reference into it is still valid here.
  EXPECT_TRUE(at(github_pull_row(undecided, std::nullopt), "review").is_null());
}

TEST(AzurePullRow, VotesAndTheUsersOwnWait) {
  // Ownership and votes go by id, compared without letter case: author "U-1" must match user
  // "u-1", and reviewer "U-2" must match "u-2".
  AzureDevopsPull pull{.repo = "org/proj/api", .id = 3, .author = "Ann Smith", .author_id = "U-1"};
  pull.reviewers = {{.id = "u-1", .display_name = "Ann Smith", .vote = AzureDevopsVote::Approved},
                    {.id = "U-2", .display_name = "Bob", .vote = AzureDevopsVote::NoVote, .is_required = true}};
  // This user is Bob, who is a reviewer with NoVote and not the author, so the pull request waits
  // for him.
  auto row = azure_pull_row(pull, {"u-2"});
  EXPECT_FALSE(at(row, "mine").as_bool());
  EXPECT_TRUE(at(row, "waits_for_my_vote").as_bool());
  EXPECT_EQ(json::to_compact(at(row, "votes")),
            R"([{"required":false,"reviewer":"Ann Smith","vote":"approved"},{"required":true,"reviewer":"Bob","vote":"no_vote"}])");
  auto own = azure_pull_row(pull, {"u-1"});
  EXPECT_TRUE(at(own, "mine").as_bool());
  EXPECT_FALSE(at(own, "waits_for_my_vote").as_bool());  // the user's vote is cast
}

TEST(ForgeOverview, CountsFollowTheRepositoryFilterAndRowsStopAtFifty) {
  GithubSnapshot gh;
  gh.auth.login = "ann";
  // Sixty pull requests in one repository and one in another exceed the row limit, so the total of
  // 61 and the 50 listed rows can be told apart.
  for (int i = 0; i < 60; ++i) gh.pulls.push_back(GithubPull{.repo = "acme/API", .number = static_cast<std::uint64_t>(i)});
  gh.pulls.push_back(GithubPull{.repo = "acme/web"});
  // Two of the four runs failed, one in each repository. The unfiltered count is therefore 2, and
  // the filter on "Api" leaves 1.
  gh.runs = {{.repo = "acme/api", .conclusion = "failure"}, {.repo = "acme/api"}, {.repo = "acme/web", .conclusion = "failure"},
             {.repo = "acme/api", .conclusion = "success"}};
  const ServerMessage github = ServerMessage::make(server_message::GithubSnapshot{gh});
  auto all = github_account_summary("work", github, std::nullopt);
  EXPECT_EQ(at(all, "open_pulls").as_unsigned(), 61u);
  EXPECT_EQ(at(all, "failing_workflow_runs").as_unsigned(), 2u);
  EXPECT_EQ(at(all, "pulls").as_array().size(), 50u);
  // The filter ignores letter case on both sides; a run without a conclusion never counts.
  auto api = github_account_summary("work", github, "Api");
  // "Api" selects the sixty entries of "acme/API" and drops the one of "acme/web". The count is
  // taken after the filter but before the limit on rows.
  EXPECT_EQ(at(api, "open_pulls").as_unsigned(), 60u);
  EXPECT_EQ(at(api, "failing_workflow_runs").as_unsigned(), 1u);
  EXPECT_TRUE(at(api, "synced_at").is_null());

  AzureDevopsSnapshot az;
  az.pulls = {{.repo = "org/p/api"}, {.repo = "org/p/web"}};
  // Under the filter "API" the failed build of "web" drops out and the one of "api" succeeded, so
  // the count of 1 comes from the build with no repository.
  az.builds = {{.repo = std::nullopt, .result = "failed"}, {.repo = "org/p/web", .result = "failed"}, {.repo = "org/p/api", .result = "succeeded"}};
  az.work_items = {{.org = "org", .project = "p", .id = 9, .title = "Bug", .work_item_type = "Bug", .state = "Active"}};
  auto overview = azure_devops_account_summary("corp", ServerMessage::make(server_message::AzureDevopsSnapshot{az}), "API");
  EXPECT_EQ(at(overview, "active_pulls").as_unsigned(), 1u);
  EXPECT_EQ(at(overview, "failed_recent_builds").as_unsigned(), 1u);  // a build without a repository passes
  // The work item names an organization and a project but no repository, and it is listed even
  // though a repository filter is set.
  EXPECT_EQ(json::to_compact(at(overview, "work_items")),
            R"([{"id":9,"org":"org","project":"p","state":"Active","title":"Bug","type":"Bug","url":""}])");
}

TEST(ForgeOverview, AnErrorOrAnotherReplyNamesTheAccount) {
  // The flag picks which forge's summary function reads the reply. Each must pass on its own
  // forge's error message and answer "unexpected reply" to the other forge's snapshot, with the
  // account named in both cases.
  const struct {
    ServerMessage reply;
    bool github;
    std::string expected;
  } cases[] = {
      {ServerMessage::make(server_message::GithubError{.message = "bad token"}), true, R"({"account":"a","error":"bad token"})"},
      {ServerMessage::make(server_message::AzureDevopsSnapshot{}), true, R"({"account":"a","error":"unexpected reply"})"},
      {ServerMessage::make(server_message::AzureDevopsError{.message = "offline"}), false, R"({"account":"a","error":"offline"})"},
      {ServerMessage::make(server_message::GithubSnapshot{}), false, R"({"account":"a","error":"unexpected reply"})"},
  };
  for (const auto& c : cases) {
    const json::Value got = c.github ? github_account_summary("a", c.reply, std::nullopt)
                                     : azure_devops_account_summary("a", c.reply, std::nullopt);
    EXPECT_EQ(json::to_compact(got), c.expected);
  }
}

}  // namespace
}  // namespace wendro::client::mcp
