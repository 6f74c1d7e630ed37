// The repository rules read strictly and checked in order: defaults, the reader's refusals,
// each top-level check with its message, the agents of the three roles and the card's choice.

#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/factory/rules/agents.hpp"
#include "rules_support.hpp"

namespace wendro::factory {
namespace {

// Writes repository rules as short TOML texts, loads them and compares either the resulting
// settings or the refusal. A text passes through the strict reader first, then the agent and
// top-level checks, and only the first failure is reported; so most cases begin with a valid
// `check` line to reach the rule they are about. Messages from the checks begin with the file name
// held here, while the reader's messages name the file themselves. The later tests work on loaded
// or default settings: the agent picked for each role, a card's own choice of agent, and one rules
// text judged without the others.
constexpr std::string_view kFile = ".wendro/factory/factory.toml: ";

struct Case {
  const char* text;
  const char* refusal;  // "" when the rules load; else the message after the file name
};

// An empty refusal stays empty, so a case that should load is not compared with a bare file name.
std::string expected_refusal(const char* refusal) {
  return *refusal ? fmt::format("{}{}", kFile, refusal) : "";
}

TEST(RepoRules, CheckAloneTakesEveryDefault) {
  auto r = rules_of("check = \"make check\"\n");
  ASSERT_TRUE(r) << r.error().to_string();
  RepoConfig defaults;
  defaults.check = "make check";
  // Compares every setting with a default RepoConfig, so the reader cannot bring defaults of its
  // own. The lines below also pin some values, because this comparison would still hold if a
  // default changed in the struct.
  EXPECT_EQ(*r, defaults);
  EXPECT_EQ(r->setup, "pnpm install --frozen-lockfile");
  EXPECT_EQ(r->max_usd, 5.0);
  EXPECT_EQ(r->max_context_tokens, 300000u);
  EXPECT_EQ(r->refresh_context_pct, 60u);
  EXPECT_TRUE(r->triage);
}

// These refusals come before any check of meaning. 256 is one above what u8 holds and is refused
// as a type error, not by the 10 to 95 range; 4294967296 is likewise one above u32. Provider names
// must match in letter case, and a boolean is not turned into a string. A missing `check` has its
// own message, which says where the command can be set.
TEST(RepoRules, ReadingRefusals) {
  // A refusal of the reader is the cause of "invalid .wendro/factory/factory.toml".
  const Case cases[] = {
      {"max_usd = 1\n", "set a `check` command: Check command in the factory or project settings, or `check` in "
                        ".wendro/factory/factory.toml on the default branch"},
      {"check = \"c\"\nrefresh_context_pct = 256\n",
       "invalid .wendro/factory/factory.toml: invalid value: integer `256`, expected u8"},
      {"check = \"c\"\nmax_check_attempts = 4294967296\n",
       "invalid .wendro/factory/factory.toml: invalid value: integer `4294967296`, expected u32"},
      {"check = \"c\"\nprovider = \"Claude\"\n",
       "invalid .wendro/factory/factory.toml: unknown variant `Claude`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
      {"check = \"c\"\nsetup = true\n",
       "invalid .wendro/factory/factory.toml: invalid type: boolean `true`, expected a string"},
      {"check = \"c\"\n[stages.lint]\nkind = \"command\"\ncommand = \"x\"\nretries = 1\n",
       "invalid .wendro/factory/factory.toml: unknown field `retries`, expected one of `mode`, `min_tier`, `paths`, "
       "`name`, `kind`, `after`, `command`, `prompt`, `provider`, `model`, `effort`, `max_attempts`"},
  };
  // Compared without expected_refusal, since these messages do not begin with the file name and a
  // colon.
  for (const Case& c : cases) EXPECT_EQ(refusal_of(c.text), c.refusal) << c.text;
  // An unknown top-level key lists all 33 in their declared order.
  const std::string unknown = refusal_of("check = \"c\"\nmaxusd = 1\n");
  // Only the start and the end of the list are compared, so a key declared before `setup` or after
  // `recipe` means changing these texts.
  EXPECT_TRUE(unknown.starts_with("invalid .wendro/factory/factory.toml: unknown field `maxusd`, expected one of "
                                  "`setup`, `check`, `test`,"))
      << unknown;
  EXPECT_TRUE(unknown.ends_with("`triage_model`, `triage_effort`, `recipe`")) << unknown;
}

TEST(RepoRules, TopLevelChecksInOrder) {
  // Limits are tested on both sides where they have a number: 49999 tokens fail and 50000 pass; 9
  // and 96 percent fail while 10 and 95 pass. Whole numbers are accepted for amounts and rates.
  // `inf` is greater than zero and every ordering comparison with `nan` is false, so a plain test
  // for zero or less would let both through; these cases keep them refused. An empty `setup` is an
  // error, whereas leaving it out takes the default.
  const Case cases[] = {
      {"check = \"   \"\n", "`check` must name the command that verifies a change"},
      {"check = \"c\"\nsetup = \"\"\n", "`setup` must not be empty"},
      {"check = \"c\"\nmax_usd = 5\n", ""},
      {"check = \"c\"\nmax_usd = 0\n", "`max_usd` must be a positive amount"},
      {"check = \"c\"\nmax_usd = -1.5\n", "`max_usd` must be a positive amount"},
      {"check = \"c\"\nmax_usd = inf\n", "`max_usd` must be a positive amount"},
      {"check = \"c\"\nmax_usd_per_day = nan\n", "`max_usd_per_day` must be a positive amount"},
      {"check = \"c\"\nmax_context_tokens = 49999\n", "`max_context_tokens` must be at least 50000"},
      {"check = \"c\"\nmax_context_tokens = 50000\n", ""},
      {"check = \"c\"\nrefresh_context_pct = 9\n", "`refresh_context_pct` must be between 10 and 95"},
      {"check = \"c\"\nrefresh_context_pct = 96\n", "`refresh_context_pct` must be between 10 and 95"},
      {"check = \"c\"\nrefresh_context_pct = 10\n", ""},
      {"check = \"c\"\nrefresh_context_pct = 95\n", ""},
      {"check = \"c\"\nmax_turn_requests = 0\n", "`max_turn_requests` must be at least 1"},
      {"check = \"c\"\nmax_open_prs = 0\n", "`max_open_prs` must be at least 1"},
      {"check = \"c\"\nmax_diff_lines = 0\n", "`max_diff_lines` must be at least 1"},
      {"check = \"c\"\nholdout_pass_rate = 0\n", ""},
      {"check = \"c\"\nholdout_pass_rate = 1\n", ""},
      {"check = \"c\"\nholdout_pass_rate = 1.01\n", "`holdout_pass_rate` must be between 0 and 1"},
      {"check = \"c\"\nholdout_pass_rate = nan\n", "`holdout_pass_rate` must be between 0 and 1"},
      {"check = \"c\"\nintake_label = \" \"\n", "`intake_label` must not be blank"},
      {"check = \"c\"\ndeploy = \"\"\n", "`deploy` must not be blank"},
      {"check = \"c\"\ntest = \"\"\n", "`test` must not be blank; leave it out to skip the step"},
      // Only the first failing check is reported.
      {"check = \" \"\nmax_usd = 0\n", "`check` must name the command that verifies a change"},
      // A Unicode blank (no-break space) counts as blank.
      {"check = \"\u00a0\"\n", "`check` must name the command that verifies a change"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_of(c.text), expected_refusal(c.refusal)) << c.text;
}

TEST(RepoRules, AgentChecks) {
  // Codex needs a model name for pricing, and a blank one counts as missing. A role that names its
  // own provider does not borrow the coding model: with `model = "m"` and a codex reviewer,
  // `review_model` is still required. Effort levels depend on the provider: `max` is valid for
  // claude but not for codex, and `minimal` passes for opencode but not for claude. `High` fails
  // because letter case counts.
  const Case cases[] = {
      {"check = \"c\"\nprovider = \"codex\"\n",
       "`model` must name the Codex model, so the factory can price the run against `max_usd`"},
      {"check = \"c\"\nprovider = \"codex\"\nmodel = \" \"\n",
       "`model` must name the Codex model, so the factory can price the run against `max_usd`"},
      // The review agent takes the coding model when it names no provider of its own.
      {"check = \"c\"\nprovider = \"codex\"\nmodel = \"m\"\n", ""},
      {"check = \"c\"\nmodel = \"m\"\nreview_provider = \"codex\"\n",
       "`review_model` must name the Codex model, so the factory can price the run against `max_usd`"},
      {"check = \"c\"\nmodel = \"m\"\ntriage_provider = \"codex\"\n",
       "`triage_model` must name the Codex model, so the factory can price the run against `max_usd`"},
      // The triage check comes before the top-level checks.
      {"check = \" \"\ntriage_provider = \"codex\"\n",
       "`triage_model` must name the Codex model, so the factory can price the run against `max_usd`"},
      {"check = \"c\"\nprovider = \"opencode\"\neffort = \"minimal\"\n", ""},
      {"check = \"c\"\neffort = \"minimal\"\n",
       "`effort` 'minimal' is not a claude level (expected low, medium, high, xhigh, max)"},
      {"check = \"c\"\neffort = \"High\"\n",
       "`effort` 'High' is not a claude level (expected low, medium, high, xhigh, max)"},
      {"check = \"c\"\nprovider = \"codex\"\nmodel = \"m\"\neffort = \"max\"\n",
       "`effort` 'max' is not a codex level (expected low, medium, high, xhigh)"},
      {"check = \"c\"\nreview_effort = \"ultra\"\n",
       "`review_effort` 'ultra' is not a claude level (expected low, medium, high, xhigh, max)"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_of(c.text), expected_refusal(c.refusal)) << c.text;
}

TEST(RepoRules, RoleAgents) {
  RepoConfig rules;
  // With nothing set, triage runs on a small Claude model and reviews up to T1 on a middle one.
  // From T2 on, or when the tier is unknown, no model is named for the review.
  EXPECT_EQ(triage_agent(rules), (RoleAgent{AgentProvider::Claude, "haiku", std::nullopt}));
  EXPECT_EQ(review_agent(rules, FactoryTier::T1), (RoleAgent{AgentProvider::Claude, "sonnet", std::nullopt}));
  EXPECT_EQ(review_agent(rules, FactoryTier::T2), (RoleAgent{AgentProvider::Claude, std::nullopt, std::nullopt}));
  EXPECT_EQ(review_agent(rules, std::nullopt).model, std::nullopt);

  rules.provider = AgentProvider::Codex;
  rules.model = "m";
  // haiku and sonnet are Claude models, so with codex as the provider both roles take the coding
  // model instead, even for a T0 review.
  EXPECT_EQ(triage_agent(rules), (RoleAgent{AgentProvider::Codex, "m", std::nullopt}));
  EXPECT_EQ(review_agent(rules, FactoryTier::T0), (RoleAgent{AgentProvider::Codex, "m", std::nullopt}));
  rules.review_provider = AgentProvider::OpenCode;
  EXPECT_EQ(review_agent(rules, FactoryTier::T0).model, std::nullopt);  // its own provider takes no coding model
  rules.review_effort = "minimal";
  // The role's own effort is passed on as written; levels are judged when rules are loaded, not
  // here.
  EXPECT_EQ(review_agent(rules, std::nullopt).effort, "minimal");
}

TEST(RepoRules, CardAgentChoice) {
  // Sets model, effort and review model together, so the cases below can tell which of them
  // survive a change of agent. The result is used without a test, so this text must stay loadable.
  RepoConfig rules = *rules_of("check = \"c\"\nmodel = \"opus\"\neffort = \"max\"\nreview_model = \"r\"\n");
  // Another provider clears the model and effort; codex then needs a chosen model.
  auto codex = apply_agent_choice(rules, {AgentProvider::Codex, std::nullopt});
  ASSERT_FALSE(codex);
  // The model `opus` from the rules is not handed to codex. The choice is checked again as rules
  // are, and the usual message is put after the card's agent.
  EXPECT_EQ(codex.error().to_string(),
            "the card's agent (codex): `model` must name the Codex model, so the factory can price the run against "
            "`max_usd`");
  auto chosen = apply_agent_choice(rules, {AgentProvider::Codex, std::string("  gpt  ")});
  ASSERT_TRUE(chosen) << chosen.error().to_string();
  // The card's model is trimmed. The effort `max` has to go, since it is no codex level, and the
  // review model goes with it.
  EXPECT_EQ(chosen->model, "gpt");
  EXPECT_EQ(chosen->effort, std::nullopt);
  EXPECT_EQ(chosen->review_model, std::nullopt);
  // The same provider keeps the rules' settings; a blank model changes nothing.
  auto same = apply_agent_choice(rules, {AgentProvider::Claude, std::string(" ")});
  ASSERT_TRUE(same);
  // Comparing the whole settings shows that nothing was cleared: opus, max and the review model
  // are all still there.
  EXPECT_EQ(*same, rules);
}

TEST(RepoRules, OneTextJudgedAlone) {
  // The same kind of text is refused when loaded as full rules, for want of a `check`. Judged
  // alone it passes, because the command may be set elsewhere; a `check` that is present but blank
  // is still refused.
  EXPECT_TRUE(check_rules_text("max_usd = 2\n"));
  EXPECT_TRUE(check_rules_text(""));
  auto blank_check = check_rules_text("check = \"  \"\n");
  ASSERT_FALSE(blank_check);
  EXPECT_EQ(blank_check.error().to_string(),
            "invalid the project's rules: .wendro/factory/factory.toml: `check` must name the command that verifies a "
            "change");
  auto syntax = check_rules_text("max_usd = \n");
  ASSERT_FALSE(syntax);
  // Only the prefix is compared, since what follows is the parser's own description of the syntax
  // error.
  EXPECT_TRUE(syntax.error().to_string().starts_with("invalid the project's rules: ")) << syntax.error().to_string();
}

}  // namespace
}  // namespace wendro::factory
