// A forge project's own rules published to its repository against the loopback forge, whose
// git side is a real bare repository: the rules folded over the default branch's file on the
// rules branch, pushed with the account's credential and proposed as one pull request, which a
// second publication updates; the refusals before anything is marked.

#include <gtest/gtest.h>

#include "daemon/factory/handlers/rules_requests.hpp"
#include "tests/daemon/factory/forge/forge_files_fixture.hpp"

namespace wendro::factory {
namespace {

using namespace testing;

class ForgeRules : public ForgeFilesFixture {
 protected:
  std::string publish(const Uuid& id) {
    auto r = await(publish_rules_request(engine_, id));
    return r ? "ok: " + *r : "refused: " + r.error().to_string();
  }
};

TEST_F(ForgeRules, TheRulesArePushedOnTheirBranchAndProposedOnceThenUpdated) {
  const auto p = project("setup = \"true\"\n", "[[rule]]\npaths = [\"db/**\"]\ntier = \"t2\"\n");
  const std::string branch = "factory/rules-" + p.id.to_string().substr(0, 8);
  const std::string first = publish(p.id);
  ASSERT_TRUE(first.starts_with("ok: Opened #")) << first;
  EXPECT_NE(first.find(" with the rules: "), std::string::npos) << first;
  EXPECT_EQ(pull_posts(), 1u);

  // The branch holds the project's rules folded over the default branch's, and its risk rules.
  const std::string folded = on_branch(branch, ".wendro/factory/factory.toml");
  EXPECT_NE(folded.find("check = \"make\""), std::string::npos) << folded;
  EXPECT_NE(folded.find("setup = \"true\""), std::string::npos) << folded;
  EXPECT_NE(on_branch(branch, ".wendro/factory/risk.toml").find("db/**"), std::string::npos);
  const std::string git = "git --git-dir=" + contents_->bare(kRepo).string();
  EXPECT_EQ(output(git + " log -1 --format='%s|%an' " + branch), "chore: add the Wendro factory rules|Wendro Factory");
  EXPECT_EQ(on_branch("main", ".wendro/factory/factory.toml"), "check = \"make\"") << "the default branch waits for the owner's merge";

  // One pull request from the branch into main, its description ending with the project's key.
  auto pull = pulls();
  ASSERT_EQ(pull.size(), 1u);
  EXPECT_EQ(pull[0].head, branch);
  EXPECT_EQ(pull[0].base, "main");
  EXPECT_EQ(pull[0].title, "chore: add the Wendro factory rules");
  EXPECT_TRUE(pull[0].body.starts_with("Adds the factory rules kept in Wendro for this repository (`.wendro/factory/`)")) << pull[0].body;
  EXPECT_TRUE(pull[0].body.ends_with("\n---\nOpened by the Wendro factory.\n<!-- wendro-factory:rules=" + p.id.to_string() + " -->"))
      << pull[0].body;
  EXPECT_FALSE(engine_->inflight(p.id));
  const auto home = platform::lookup_account(std::string(kRunAs));
  ASSERT_TRUE(home);
  EXPECT_FALSE(fs::exists(fs::path(home->home) / ".wendro-factory" / ("rules-" + p.id.to_string()))) << "the clone is removed";

  // The rules changed in Wendro: the same branch is pushed again and its open pull request kept.
  FactoryProject changed = p;
  changed.risk_toml = "[[rule]]\npaths = [\"ops/**\"]\ntier = \"t3\"\n";
  ASSERT_TRUE(store_project(*engine_, changed));
  const std::string second = publish(p.id);
  EXPECT_EQ(second, first);
  EXPECT_EQ(pull_posts(), 1u);
  EXPECT_NE(on_branch(branch, ".wendro/factory/risk.toml").find("ops/**"), std::string::npos);

  // The token reached git only in its header and GitHub only as its bearer.
  EXPECT_TRUE(fake_forge::requests_holding(fake_.received(), kToken).empty());
}

TEST_F(ForgeRules, RefusalsComeBeforeAnythingIsMarkedOrPushed) {
  const auto none = project(std::nullopt, std::nullopt);
  EXPECT_EQ(publish(none.id), "refused: the project has no rules of its own to publish");
  FactoryProject forked = project("setup = \"true\"\n", std::nullopt);
  forked.delivery.v = FactoryDelivery::ForkPullRequest{};
  ASSERT_TRUE(store_project(*engine_, forked));
  EXPECT_EQ(publish(forked.id), "refused: the factory only forks this repository; keep its rules in Wendro");
  const auto busy = project("setup = \"true\"\n", std::nullopt);
  ASSERT_TRUE(engine_->try_mark_inflight(busy.id));
  EXPECT_EQ(publish(busy.id), "refused: the project is busy with a dry run or another publish; try again in a moment");
  engine_->clear_inflight(busy.id);
  EXPECT_EQ(pull_posts(), 0u);
  EXPECT_FALSE(engine_->inflight(none.id));
}

}  // namespace
}  // namespace wendro::factory
