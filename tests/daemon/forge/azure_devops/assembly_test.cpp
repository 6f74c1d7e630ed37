// The snapshot lists made from an Azure DevOps account's cache: hidden repositories and what
// belongs to them left out, a pull request cached twice listed once, check states from the
// newest build of each definition, repository activity and default branch checks taken from
// every build before the list is cut, pinned repositories first, and parent titles.

#include <gtest/gtest.h>

#include "daemon/forge/azure_devops/poll/assembly.hpp"

namespace wendro::forge {
namespace {

Timestamp at(std::int64_t secs) { return Timestamp::from_unix_ms(1'700'000'000'000 + secs * 1000); }

AzureDevopsRepo repo(std::string name, std::optional<std::string> branch = "main") {
  AzureDevopsRepo r;
  r.org = "acme";
  r.project = "Web";
  r.name = name;
  r.key = "acme/Web/" + name;
  r.default_branch = std::move(branch);
  return r;
}

AzureDevopsBuild build(std::uint64_t id, std::optional<std::string> repo, std::int64_t queued, std::string status,
                       std::optional<std::string> result, std::uint64_t definition = 1) {
  AzureDevopsBuild b;
  b.project = "acme/Web";
  b.repo = std::move(repo);
  b.id = id;
  b.definition_id = definition;
  b.status = std::move(status);
  b.result = std::move(result);
  b.source_branch = "refs/heads/main";
  b.queued_at = at(queued);
  return b;
}

AzureDevopsPull pull(std::string repo, std::uint64_t id, std::int64_t created) {
  AzureDevopsPull p;
  p.repo = std::move(repo);
  p.id = id;
  p.created_at = at(created);
  return p;
}

class AzureDevopsAssembly : public testing::Test {
 protected:
  AzureDevopsSnapshot assemble() {
    AzureDevopsSnapshot s;
    std::tm today{};
    today.tm_year = 2026 - 1900;
    today.tm_mday = 1;
    assemble_azure_devops_snapshot(account_, cache_, s, today);
    return s;
  }
  AzureDevopsAccountConfig account_;
  AzureDevopsAccountCache cache_;
};

TEST_F(AzureDevopsAssembly, HiddenRepositoriesGoWithTheirPullsAndBuildsAndAPullIsListedOnce) {
  cache_.repositories = {repo("site"), repo("secret")};
  account_.hidden = {"ACME/web/SECRET"};
  cache_.pulls["acme"] = {{pull("acme/Web/site", 1, 10), pull("acme/Web/secret", 2, 11)}, AdoClock::now()};
  cache_.pulls["acme/Web"] = {{pull("acme/Web/site", 1, 10)}, AdoClock::now()};
  cache_.builds["acme/Web"] = {{build(1, "acme/Web/secret", 5, "completed", "failed"), build(2, std::nullopt, 6, "completed", "failed")},
                               AdoClock::now()};
  auto s = assemble();
  ASSERT_EQ(s.repos.size(), 1u);
  EXPECT_EQ(s.repos[0].key, "acme/Web/site");
  EXPECT_EQ(s.repos[0].open_pulls, 1u);
  ASSERT_EQ(s.pulls.size(), 1u);
  EXPECT_EQ(s.pulls[0].id, 1u);
  ASSERT_EQ(s.builds.size(), 1u);
  EXPECT_EQ(s.builds[0].id, 2u);
}

TEST(AzureDevopsBuildChecks, TheNewestBuildOfEachDefinitionCounts) {
  const auto failed_new = build(2, "r", 20, "completed", "failed");
  const auto ok_old = build(1, "r", 10, "completed", "succeeded");
  const auto running = build(3, "r", 30, "inProgress", std::nullopt);
  const auto partial_other = build(4, "r", 5, "completed", "partiallySucceeded", 2);
  const auto cancelled = build(5, "r", 40, "completed", "canceled", 3);
  struct Case {
    std::vector<const AzureDevopsBuild*> builds;
    GithubChecks want;
  } cases[] = {
      {{&failed_new, &ok_old}, GithubChecks::Failure},
      {{&running, &failed_new, &ok_old}, GithubChecks::Pending},
      {{&ok_old, &partial_other}, GithubChecks::Success},
      {{&running, &partial_other}, GithubChecks::Pending},
      {{&cancelled, &running}, GithubChecks::Failure},
      {{}, GithubChecks::None},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(build_check_state(cases[i].builds), cases[i].want) << i;
}

TEST_F(AzureDevopsAssembly, RepositoriesTakeChecksAndActivityFromEveryBuildThenThePinnedComeFirst) {
  cache_.repositories = {repo("busy"), repo("quiet"), repo("pinned"), repo("nobranch", std::nullopt), repo("idle")};
  account_.pinned = {"acme/web/PINNED"};
  std::vector<AzureDevopsBuild> builds;
  for (std::uint64_t i = 0; i < 350; ++i) builds.push_back(build(1000 + i, "acme/Web/busy", 1000 + static_cast<std::int64_t>(i), "completed", "succeeded"));
  // The only build of "quiet" is the 320th newest: cut from the list, still counted.
  builds.push_back(build(7, "acme/Web/quiet", 1000 + 350 - 320, "completed", "failed"));
  builds.push_back(build(8, "acme/Web/nobranch", 1, "completed", "failed"));
  cache_.builds["acme/Web"] = {builds, AdoClock::now()};
  auto pr = pull("acme/Web/pinned", 9, 0);
  cache_.pulls["acme"] = {{pr}, AdoClock::now()};
  auto s = assemble();
  EXPECT_EQ(s.builds.size(), kAdoSnapshotBuilds);
  std::vector<std::string> order;
  for (const auto& r : s.repos) order.push_back(r.name);
  EXPECT_EQ(order, (std::vector<std::string>{"pinned", "busy", "quiet", "nobranch", "idle"}));
  auto find = [&](std::string_view name) {
    return *std::find_if(s.repos.begin(), s.repos.end(), [&](const AzureDevopsRepo& r) { return r.name == name; });
  };
  EXPECT_EQ(find("quiet").default_checks, GithubChecks::Failure);
  EXPECT_EQ(find("quiet").last_activity, at(1030));
  EXPECT_EQ(find("busy").default_checks, GithubChecks::Success);
  EXPECT_EQ(find("nobranch").default_checks, GithubChecks::None);
  EXPECT_EQ(find("pinned").last_activity, at(0));
  EXPECT_FALSE(find("idle").last_activity);
}

TEST_F(AzureDevopsAssembly, WorkItemsAreCutNewestFirstWithParentTitlesFromTheSprint) {
  std::vector<AzureDevopsWorkItem> items;
  for (std::uint64_t i = 0; i < 250; ++i) {
    AzureDevopsWorkItem w;
    w.org = "acme";
    w.id = i;
    w.changed_at = at(static_cast<std::int64_t>(i % 10));
    if (i == 249) w.parent_id = 500;
    if (i == 248) w.parent_id = 501;
    w.parent_title = "stale";
    items.push_back(w);
  }
  cache_.work_items["acme"] = items;
  AzureDevopsWorkItem parent;
  parent.org = "ACME";
  parent.id = 500;
  parent.title = "Epic";
  cache_.sprint_items["acme"] = {{parent}, AdoClock::now()};
  auto s = assemble();
  ASSERT_EQ(s.work_items.size(), kAdoSnapshotWorkItems);
  // Newest change first, then the larger id: 249 (changed at 9) leads.
  EXPECT_EQ(s.work_items[0].id, 249u);
  EXPECT_EQ(s.work_items[0].parent_title, "Epic");
  EXPECT_EQ(s.work_items[1].id, 239u);
  auto no_match = std::find_if(s.work_items.begin(), s.work_items.end(), [](const auto& w) { return w.id == 248; });
  ASSERT_NE(no_match, s.work_items.end());
  EXPECT_EQ(no_match->parent_title, std::nullopt);
  auto without_parent = std::find_if(s.work_items.begin(), s.work_items.end(), [](const auto& w) { return w.id == 239; });
  EXPECT_EQ(without_parent->parent_title, "stale");
}

}  // namespace
}  // namespace wendro::forge
