// The four rule layers merged, later over earlier: stage keys merge, recipes and every other
// key replace whole, a layer that does not parse names itself, and `check` is required.

#include <gtest/gtest.h>

#include "daemon/factory/rules/layers.hpp"
#include "daemon/factory/rules/stages.hpp"

namespace wendro::factory {
namespace {

TEST(RuleLayers, LaterLayersWin) {
  auto r = load_repo_rules(project_layers(
      "check = \"settings\"\nsetup = \"s\"\n[recipe.fix]\nmax_usd = 1\nplan = false\n",
      "[stages.review]\nmin_tier = \"t2\"\n",
      "check = \"repo\"\n[stages.review]\npaths = [\"src/**\"]\n[recipe.fix]\nmax_usd = 2\n",
      "check = \"project\"\n"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->check, "project");
  EXPECT_EQ(r->setup, "s");
  const StageConfig& review = r->stages.at("review");
  EXPECT_EQ(review.min_tier, FactoryTier::T2);
  EXPECT_EQ(review.paths, std::vector<std::string>{"src/**"});
  const Recipe& fix = r->recipe.at("fix");
  EXPECT_EQ(fix.max_usd, 2.0);
  EXPECT_EQ(fix.plan, std::nullopt);  // the repository's recipe is used whole
}

TEST(RuleLayers, ListsReplaceWhole) {
  auto r = load_repo_rules(project_layers("check = \"c\"\n[stages.review]\npaths = [\"a\", \"b\"]\n", std::nullopt,
                                             std::nullopt, "[stages.review]\npaths = [\"c\"]\n"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->stages.at("review").paths, std::vector<std::string>{"c"});
}

TEST(RuleLayers, Failures) {
  struct Case {
    std::vector<RuleLayer> layers;
    const char* starts_with;
  };
  const Case cases[] = {
      {project_layers(std::nullopt, std::nullopt, std::nullopt, std::nullopt),
       "set a `check` command: Check command in the factory or project settings, or `check` in "
       ".wendro/factory/factory.toml on the default branch"},
      {project_layers("check = \"c\"\n", "x = = 1\n", std::nullopt, std::nullopt),
       "invalid the organization's rules (.wendro/company/factory.toml): "},
      {project_layers("check = \"c\"\n", std::nullopt, std::nullopt, "[stages\n"), "invalid the project's rules: "},
      // A layer that sets a key of the wrong type fails the merged table as a whole.
      {project_layers("check = \"c\"\n", std::nullopt, "max_usd = \"5\"\n", std::nullopt),
       "invalid .wendro/factory/factory.toml: invalid type: "},
  };
  for (const Case& c : cases) {
    auto r = load_repo_rules(c.layers);
    ASSERT_FALSE(r) << c.starts_with;
    EXPECT_TRUE(r.error().to_string().starts_with(c.starts_with)) << r.error().to_string();
  }
}

}  // namespace
}  // namespace wendro::factory

namespace wendro::factory {
namespace {

TEST(RuleLayers, ProjectRulesFoldedIntoTheFile) {
  auto folded = fold_project_rules("check = \"make\"\n[stages.review]\nmode = \"on\"\n",
                                   "max_usd = 2\n[stages.review]\nmin_tier = \"t2\"\n");
  ASSERT_TRUE(folded) << folded.error().to_string();
  auto back = load_repo_rules({{kRepositoryLayer, *folded}});
  ASSERT_TRUE(back) << back.error().to_string() << "\n" << *folded;
  EXPECT_EQ(back->max_usd, 2.0);
  EXPECT_EQ(back->stages.at("review").mode, FactoryStageMode::On);
  EXPECT_EQ(back->stages.at("review").min_tier, FactoryTier::T2);
  // `check` may come from another layer; the other checks still hold.
  EXPECT_TRUE(fold_project_rules(std::nullopt, "max_usd = 2\n"));
  EXPECT_EQ(fold_project_rules(std::nullopt, "max_usd = 0\n").error().to_string(),
            ".wendro/factory/factory.toml: `max_usd` must be a positive amount");
  EXPECT_TRUE(fold_project_rules("x = \n", "max_usd = 2\n").error().to_string().starts_with(
      "invalid .wendro/factory/factory.toml: "));
}

}  // namespace
}  // namespace wendro::factory
