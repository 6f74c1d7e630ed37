// The stage table (older switches folded, built-in and custom entries checked in id order) and
// recipes (names, application to a copy, the checks at load), each with its exact message.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/factory/rules/recipes.hpp"
#include "daemon/factory/rules/stages.hpp"
#include "rules_support.hpp"

namespace wendro::factory {
namespace {

// Loads short rules texts and checks the outcome: the exact refusal, or the stage modes and
// settings that result. The text of each case is appended to a minimal check line, so whatever is
// refused comes from the case itself. Stage tests cover how older switches and stage tables
// combine and which entries are valid; recipe tests cover the checks at load, then apply_recipe
// and the choice of a recipe by labels. Since messages are compared whole, rewording one means
// changing its case here.
struct Case {
  std::string text;  // after `check = "c"`
  std::string refusal;  // "" when the rules load; else the message after the file name
};

// The check line has to come first: in TOML a key written after a table header would belong to
// that table. The file name is added here, so the cases hold just the part of the message that
// differs.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string want = c.refusal.empty() ? "" : fmt::format(".wendro/factory/factory.toml: {}", c.refusal);
    EXPECT_EQ(refusal_of("check = \"c\"\n" + c.text), want) << c.text;
  }
}

// Writes n complete command stages, s0 to s followed by n - 1. Each is valid alone, so with 13 of
// them the limit of 12 is the one thing left to refuse.
std::string custom_stages(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += fmt::format("[stages.s{}]\nkind = \"command\"\ncommand = \"x\"\n", i);
  return out;
}

// An older switch such as plan = false sets the stage's mode, but a mode in the stage's own table
// wins: plan = true with mode off gives Off. With neither, the mode is Auto.
TEST(StageTable, FoldsTheOlderSwitches) {
  struct Fold {
    const char* text;
    const char* id;
    FactoryStageMode mode;
  };
  const Fold folds[] = {
      {"plan = false\n", "plan", FactoryStageMode::Off},
      {"plan = true\n[stages.plan]\nmode = \"off\"\n", "plan", FactoryStageMode::Off},
      {"review = true\n", "review", FactoryStageMode::On},
      {"evidence = \"required\"\n", "evidence", FactoryStageMode::On},
      {"evidence = \"off\"\n[stages.evidence]\nmode = \"auto\"\n", "evidence", FactoryStageMode::Auto},
      {"", "holdouts", FactoryStageMode::Auto},
  };
  for (const Fold& f : folds) {
    auto r = rules_of(std::string("check = \"c\"\n") + f.text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(stage_mode(*r, f.id), f.mode) << f.text;
  }
}

// Limits are tested on both sides: ids of 40 and 41 letters, names of 60 and 61 characters, 12 and
// 13 stages. A test stage set to on needs a test command, while auto loads without one because it
// can do without the stage.
TEST(StageTable, Checks) {
  // Exactly the longest prompt allowed. It still loads with spaces in front and a newline behind,
  // so the length is taken after trimming; one more p is refused.
  const std::string prompt8000 = std::string(8000, 'p');
  expect_cases({
      {"[stages.review]\nmin_tier = \"t2\"\npaths = [\"src/**\"]\n", ""},
      {"[stages.plan]\npaths = [\"a\"]\n",
       "[stages.plan]: the stage is decided before any code exists, so it takes no `min_tier` or `paths`"},
      {"[stages.evidence]\nmin_tier = \"t1\"\n",
       "[stages.evidence]: the stage is decided before any code exists, so it takes no `min_tier` or `paths`"},
      {custom_stages(12), ""},
      {custom_stages(13), "at most 12 custom stages"},
      {"[stages.lint]\nmode = \"on\"\n",
       "[stages.lint]: 'lint' is no built-in stage; a custom stage sets `kind = \"command\"` or `kind = \"agent\"`"},
      {"[stages.review]\ncommand = \"x\"\n", "[stages.review]: a built-in stage takes only `mode`, `min_tier` and `paths`"},
      {"[stages.check]\nkind = \"command\"\ncommand = \"x\"\n",
       "[stages.check]: a custom stage id is 1-40 lowercase letters, digits and '-', starting with a letter, and not a "
       "built-in stage's"},
      {"[stages.Lint]\nkind = \"command\"\ncommand = \"x\"\n",
       "[stages.Lint]: a custom stage id is 1-40 lowercase letters, digits and '-', starting with a letter, and not a "
       "built-in stage's"},
      {"[stages.1x]\nkind = \"command\"\ncommand = \"x\"\n",
       "[stages.1x]: a custom stage id is 1-40 lowercase letters, digits and '-', starting with a letter, and not a "
       "built-in stage's"},
      {fmt::format("[stages.{}]\nkind = \"command\"\ncommand = \"x\"\n", std::string(41, 'a')),
       fmt::format("[stages.{}]: a custom stage id is 1-40 lowercase letters, digits and '-', starting with a letter, "
                   "and not a built-in stage's",
                   std::string(41, 'a'))},
      {fmt::format("[stages.{}]\nkind = \"command\"\ncommand = \"x\"\n", std::string(40, 'a')), ""},
      {"[stages.a]\nkind = \"command\"\ncommand = \"x\"\nmax_attempts = 2\nafter = \"review\"\n", ""},
      {"[stages.a]\nkind = \"command\"\ncommand = \"x\"\nmodel = \"m\"\n",
       "[stages.a]: a command stage takes no `prompt` or agent settings"},
      {"[stages.a]\nkind = \"command\"\ncommand = \"  \"\n", "[stages.a]: a command stage needs a `command`"},
      {"[stages.a]\nkind = \"agent\"\nprompt = \"  " + prompt8000 + "\\n\"\n", ""},
      {"[stages.a]\nkind = \"agent\"\nprompt = \"" + prompt8000 + "p\"\n",
       "[stages.a]: an agent stage needs a `prompt` of at most 8000 characters"},
      {"[stages.a]\nkind = \"agent\"\nprompt = \"p\"\ncommand = \"x\"\n", "[stages.a]: an agent stage takes no `command`"},
      {"[stages.a]\nkind = \"agent\"\nprompt = \"p\"\nprovider = \"codex\"\n",
       "`[stages.a] model` must name the Codex model, so the factory can price the run against `max_usd`"},
      {"[stages.a]\nkind = \"command\"\ncommand = \"x\"\nname = \"" + std::string(60, 'n') + "\"\n", ""},
      {"[stages.a]\nkind = \"command\"\ncommand = \"x\"\nname = \"" + std::string(61, 'n') + "\"\n",
       "[stages.a]: `name` is 1-60 characters on one line"},
      {"[stages.a]\nkind = \"command\"\ncommand = \"x\"\nname = \"a\\nb\"\n",
       "[stages.a]: `name` is 1-60 characters on one line"},
      {"[stages.a]\nkind = \"command\"\ncommand = \"x\"\nname = \"a\\rb\"\n", ""},
      {"[stages.test]\nmode = \"on\"\n", "[stages.test]: set a `test` command for the test stage to run"},
      {"[stages.test]\nmode = \"auto\"\n", ""},
      {"[stages.review]\npaths = [\"  \"]\n", "[stages.review] has a blank path"},
      // The first broken entry in id order is reported.
      {"[stages.b-lint]\nkind = \"command\"\n[stages.a-docs]\nkind = \"command\"\n",
       "[stages.a-docs]: a command stage needs a `command`"},
  });
}

// A custom agent stage without settings of its own runs as the reviewer does, not as the author:
// ux gets codex and rm, not the general model m.
TEST(StageTable, StageAgentFollowsTheReviewRole) {
  auto r = rules_of(
      "check = \"c\"\nmodel = \"m\"\nreview_provider = \"codex\"\nreview_model = \"rm\"\n"
      "[stages.ux]\nkind = \"agent\"\nprompt = \"p\"\n[stages.own]\nkind = \"agent\"\nprompt = \"p\"\nmodel = \"own\"\n");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(stage_agent_settings(*r, r->stages.at("ux")), (RoleAgent{AgentProvider::Codex, "rm", std::nullopt}));
  // A model set on the stage replaces the reviewer's.
  EXPECT_EQ(stage_agent_settings(*r, r->stages.at("own")).model, "own");
  // A stage's own provider takes nothing from the rules.
  EXPECT_EQ(refusal_of("check = \"c\"\nmodel = \"m\"\n[stages.a]\nkind = \"agent\"\nprompt = \"p\"\nprovider = \"codex\"\n"),
            ".wendro/factory/factory.toml: `[stages.a] model` must name the Codex model, so the factory "
            "can price the run against `max_usd`");
}

// Recipe names are looser than stage ids, as they may start with a digit or a hyphen. A recipe may
// set only stages that exist: test needs a test command and docs needs its own table, even to be
// switched off. Unlike a stage, a recipe that switches to Codex can use the model of the rules.
TEST(Recipes, LoadChecks) {
  expect_cases({
      {"[recipe.2x]\n[recipe.-fast]\n", ""},
      {"[recipe.Fast]\n", "recipe name 'Fast' must be 1-40 lowercase letters, digits and '-'"},
      {"[recipe.a_b]\n", "recipe name 'a_b' must be 1-40 lowercase letters, digits and '-'"},
      {fmt::format("[recipe.{}]\n", std::string(41, 'r')),
       fmt::format("recipe name '{}' must be 1-40 lowercase letters, digits and '-'", std::string(41, 'r'))},
      {"[recipe.q]\nstages = { test = \"on\" }\n", "recipe 'q' sets stage 'test', which the harness does not have"},
      {"test = \"t\"\n[recipe.q]\nstages = { test = \"on\" }\n", ""},
      {"[recipe.q]\nstages = { docs = \"on\" }\n", "recipe 'q' sets stage 'docs', which the harness does not have"},
      {"[stages.docs]\nkind = \"command\"\ncommand = \"d\"\n[recipe.q]\nstages = { docs = \"off\" }\n", ""},
      {"[recipe.q]\nprovider = \"codex\"\n",
       "recipe 'q': `model` must name the Codex model, so the factory can price the run against `max_usd`"},
      {"model = \"m\"\n[recipe.q]\nprovider = \"codex\"\n", ""},
      {"[recipe.q]\nmax_usd = 0\n", "recipe 'q': `max_usd` must be a positive amount"},
      {"[recipe.q]\nmax_check_attempts = 0\n", ""},
      {"[recipe.q]\nmax_diff_lines = 0\n", "recipe 'q': `max_diff_lines` must be at least 1"},
      {"[recipe.q]\nlabels = [\" \"]\n", "recipe 'q' has a blank label"},
      {"[recipe.q]\nlabels = []\n", ""},
  });
}

// The three recipes cover different paths: quick overrides modes, budget and instructions, blank
// has instructions of white space, and a exists to compete with blank over labels.
TEST(Recipes, Apply) {
  auto rules = rules_of(
      "check = \"c\"\ninstructions = \"A\"\n"
      "[recipe.quick]\nplan = false\nstages = { plan = \"on\", holdouts = \"off\" }\nevidence = \"off\"\n"
      "instructions = \"  B \"\nmax_usd = 1.5\n"
      "[recipe.blank]\ninstructions = \"  \"\nlabels = [\"Docs\"]\n[recipe.a]\nlabels = [\"x\"]\n");
  ASSERT_TRUE(rules) << rules.error().to_string();
  auto quick = apply_recipe(*rules, "quick");
  ASSERT_TRUE(quick) << quick.error().to_string();
  EXPECT_EQ(stage_mode(*quick, "plan"), FactoryStageMode::On);  // `stages` comes after `plan`
  EXPECT_EQ(stage_mode(*quick, "holdouts"), FactoryStageMode::Off);
  EXPECT_EQ(stage_mode(*quick, "evidence"), FactoryStageMode::Off);
  // The recipe's instructions are trimmed and added after the project's with a blank line between,
  // so they extend the project's rather than replace them.
  EXPECT_EQ(quick->instructions, "A\n\nB");
  EXPECT_EQ(quick->max_usd, 1.5);
  EXPECT_EQ(rules->max_usd, 5.0);  // the rules given are not changed
  // Instructions of white space add nothing, not even the blank line.
  EXPECT_EQ(apply_recipe(*rules, "blank")->instructions, "A");
  auto missing = apply_recipe(*rules, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), ".wendro/factory/factory.toml has no recipe 'nope'");

  // Labels match without regard to case: the recipe asks for Docs and the card has docs.
  EXPECT_EQ(recipe_for_labels(*rules, {"docs"}), "blank");
  // Both recipes match here. The name decides, not the order in the file, where blank is written
  // first, nor the order of the card's labels.
  EXPECT_EQ(recipe_for_labels(*rules, {"x", "docs"}), "a");  // the name that sorts first
  // A card without labels gets no recipe, not even one that lists no labels, as quick does.
  EXPECT_EQ(recipe_for_labels(*rules, {}), std::nullopt);
}

}  // namespace
}  // namespace wendro::factory

namespace wendro::factory {
namespace {

// Compares the whole decision, so a change to either flag fails here as well as a change to the
// reason.
TEST(StageTable, CiVerdictGivesWayToTriage) {
  EXPECT_EQ(ci_wait_reason(), (StageRuleDecision{std::string("waits for CI on the pull request"), true, false}));
}

}  // namespace
}  // namespace wendro::factory
