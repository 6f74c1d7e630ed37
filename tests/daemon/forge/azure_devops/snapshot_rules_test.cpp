// What an Azure DevOps poll publishes and remembers: when a new snapshot counts as a change,
// the `auth` record of a credential, which notice baseline is reused for the account's
// identity, and the policy evaluations path of a pull request.

#include <gtest/gtest.h>

#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/azure_devops/poll/notices.hpp"
#include "daemon/forge/azure_devops/poll/poll.hpp"

namespace wendro::forge {
namespace {

TEST(AzureDevopsSnapshotRules, OnlyWhatClientsSeeMakesAChange) {
  AzureDevopsSnapshot a;
  a.account_id = Uuid::v4();
  AzureDevopsSnapshot b = a;
  b.account_id = Uuid::v4();
  b.fetched_at = Timestamp::now();
  EXPECT_FALSE(snapshot_changed(a, b));
  b.last_error = "acme: builds: 404";
  EXPECT_TRUE(snapshot_changed(a, b));
  b = a;
  b.auth.user_ids = {"u1"};
  EXPECT_TRUE(snapshot_changed(a, b));
}

TEST(AzureDevopsSnapshotRules, TheAuthRecordOfACredential) {
  EXPECT_FALSE(snapshot_auth(std::nullopt).token_set);
  AzureDevopsCredential c;
  c.source = AzureDevopsAuthSource::AzCli;
  c.display_name = "Ann";
  c.user_id = "u1";
  auto auth = snapshot_auth(c);
  EXPECT_TRUE(auth.token_set);
  EXPECT_EQ(auth.source, AzureDevopsAuthSource::AzCli);
  EXPECT_EQ(auth.display_name, "Ann");
  EXPECT_EQ(auth.user_ids, std::vector<std::string>{"u1"});
  c.user_id.reset();
  EXPECT_TRUE(snapshot_auth(c).user_ids.empty());
}

TEST(AzureDevopsSnapshotRules, ANoticeBaselineIsReusedOnlyForTheSameIdentity) {
  auto cursor = [](std::string id, std::string project) {
    azure_devops::NotifyCursor c;
    c.user_ids = {std::move(id)};
    c.projects = {std::move(project)};
    return c;
  };
  const std::set<std::string> mine = {"ABC-1"};
  auto held_first = reuse_notice_state(cursor("abc-1", "held"), cursor("abc-1", "loaded"), mine);
  ASSERT_TRUE(held_first);
  EXPECT_EQ(held_first->projects, std::set<std::string>{"held"});
  auto loaded = reuse_notice_state(std::nullopt, cursor("abc-1", "loaded"), mine);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->projects, std::set<std::string>{"loaded"});
  // A held baseline of another identity is dropped, and the loaded one is not tried instead.
  EXPECT_FALSE(reuse_notice_state(cursor("other", "held"), cursor("abc-1", "loaded"), mine));
  EXPECT_FALSE(reuse_notice_state(std::nullopt, std::nullopt, mine));
}

TEST(AzureDevopsSnapshotRules, PolicyEvaluationsPathEncodesTheArtifact) {
  EXPECT_EQ(policy_evaluations_path("/acme/Web", "p-1", 42),
            "/acme/Web/_apis/policy/evaluations?artifactId=vstfs%3A%2F%2F%2FCodeReview%2FCodeReviewId%2Fp-1%2F42"
            "&api-version=7.1-preview.1");
}

}  // namespace
}  // namespace wendro::forge
