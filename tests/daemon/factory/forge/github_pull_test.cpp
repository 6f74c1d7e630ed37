// A run's pull request as its account's published GitHub snapshot lists it.

#include <gtest/gtest.h>

#include "daemon/factory/forge/ci_verdict.hpp"
#include "daemon/factory/forge/run_access.hpp"

namespace wendro::factory {
namespace {

// Looks up a run's pull request in one account's snapshot of three pulls, and names each entry by
// its head sha so a case shows which pull was picked. The bound function answers for `account`
// alone and counts its calls, which separates a lookup that found nothing from one that never
// asked. The same access then feeds snapshot_pull, and a RunForgeAccess with no function bound has
// to give none.
TEST(ItemGithubPullRequest, IsTheSnapshotsPullOfTheRunsRepositoryAndNumber) {
  const Uuid account = Uuid::v4(), other = Uuid::v4();
  GithubSnapshot published;
  // The first two entries are near misses: a1 shares only the number 7 and b1 only the repository,
  // so a match on one of the two keys would return the wrong sha.
  published.pulls = {GithubPull{.repo = "acme/api", .number = 7, .head_sha = "a1"},
                     GithubPull{.repo = "Acme/Widget", .number = 6, .head_sha = "b1"},
                     GithubPull{.repo = "Acme/Widget", .number = 7, .head_sha = "c1", .checks = GithubChecks::Failure}};
  RunForgeAccess access;
  int asked = 0;
  access.published_github_snapshot = [&](const Uuid& a) -> std::optional<GithubSnapshot> {
    ++asked;
    if (a == account) return published;
    return std::nullopt;
  };
  struct Case {
    const char* name;
    std::optional<Uuid> account;
    std::string repo;
    std::uint64_t number;
    std::optional<std::string> head;
  };
  const std::vector<Case> cases = {
      {"the repository in other letter case", account, "acme/widget", 7, "c1"},
      {"another number of the repository", account, "acme/widget", 6, "b1"},
      {"a number the snapshot does not list", account, "acme/widget", 8, std::nullopt},
      {"a repository of that number the run is not in", account, "acme/web", 7, std::nullopt},
      {"an account with no snapshot here", other, "acme/widget", 7, std::nullopt},
      {"a folder project's run", std::nullopt, "acme/widget", 7, std::nullopt},
  };
  for (const Case& c : cases) {
    FactoryItem run;
    run.account_id = c.account;
    run.repo = c.repo;
    auto pull = item_github_pull_request(access, run, c.number);
    EXPECT_EQ(pull ? std::optional(pull->head_sha) : std::nullopt, c.head) << c.name;
  }
  // Six cases, and the one without an account must end before the snapshot is asked for, which
  // leaves 5.
  EXPECT_EQ(asked, 5) << "a run without an account asks for no snapshot";

  // What CI shows in the snapshot comes from that pull request.
  FactoryItem run;
  run.account_id = account;
  run.repo = "acme/widget";
  auto shown = snapshot_pull(access, run, 7);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->head_sha, "c1");
  EXPECT_EQ(shown->state, CiState::Failing);

  // Nothing bound: none.
  EXPECT_FALSE(item_github_pull_request(RunForgeAccess{}, run, 7));
}

}  // namespace
}  // namespace wendro::factory
