// The two rule files of a repository read from TOML: a complete and a minimal file, unknown keys
// (refused with the key lists in declared order), wrong types and bad values, each with the
// line and column of the value or key that failed.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "protocol/factory/rule_files.hpp"
#include "toml_support.hpp"

namespace wendro {
namespace {

// Both members borrow their text. String literals live for the whole run, but a message built at
// run time must be kept in a named string that outlives the table of cases.
struct Case {
  const char* text;
  const char* refusal;  // "" when the text reads; else the message and " at L:C"
};

// The keys a repository file may hold, spliced whole into the expected refusal of an unknown key.
// Refusals are compared as full text, so a key added to, renamed in or moved within the record has
// to change in the same place here, back-quotes and commas included.
constexpr const char* kRepoKeys =
    "`setup`, `check`, `test`, `max_check_attempts`, `max_ci_fix_attempts`, `max_usd`, `max_usd_per_day`, "
    "`max_context_tokens`, `refresh_context_pct`, `max_context_refreshes`, `max_turn_requests`, `provider`, "
    "`model`, `effort`, `review`, `review_provider`, `review_model`, `review_effort`, `evidence`, `max_open_prs`, "
    "`max_diff_lines`, `intake_label`, `plan`, `auto_merge_t0`, `deploy`, `holdout_pass_rate`, `instructions`, "
    "`stages`, `triage`, `triage_provider`, `triage_model`, `triage_effort`, `recipe`";

// `check` is given because a file without it is refused, as the empty text in the Refusals test
// shows. The values below are what a repository gets when it leaves the other keys out, so a
// changed default has to be changed here too.
TEST(RepoConfigFile, MinimalFileTakesTheDefaults) {
  auto r = rec::read_toml_text<RepoConfig>("check = \"make check\"\n");
  ASSERT_TRUE(r) << r.error().render();
  // Leaving out `setup` does not mean that there is no setup step: the field falls back to a full
  // install command.
  EXPECT_EQ(r->setup, "pnpm install --frozen-lockfile");
  EXPECT_EQ(r->max_usd, 5.0);
  EXPECT_EQ(r->max_context_tokens, 300000u);
  EXPECT_EQ(r->refresh_context_pct, 60u);
  EXPECT_EQ(r->max_turn_requests, 400u);
  EXPECT_EQ(r->max_open_prs, 3u);
  EXPECT_EQ(r->max_diff_lines, 600u);
  EXPECT_EQ(r->max_check_attempts, 2u);
  EXPECT_EQ(r->max_ci_fix_attempts, 3u);
  EXPECT_EQ(r->max_context_refreshes, 3u);
  EXPECT_EQ(r->holdout_pass_rate, 1.0);
  EXPECT_TRUE(r->triage);
  // Where a field is an optional, its conversion to bool asks whether it holds a value, not what
  // the value is. The four fields share one check, so a failure does not tell which of them was
  // set.
  EXPECT_FALSE(r->auto_merge_t0 || r->test || r->provider || r->plan);
  EXPECT_TRUE(r->stages.empty() && r->recipe.empty());
}

TEST(RepoConfigFile, CompleteFile) {
  // The plain keys must stay above `[stages.review]`. In TOML a key belongs to the table header
  // before it, so `triage = false` moved below that header would become a key of the stage. The
  // numbers also cover mixed spellings: `max_usd = 5` has no decimal point, while `max_usd_per_day
  // = 20.5` has one.
  constexpr const char* kText = R"(setup = "npm ci"
check = "npm run check"
test = "npm test"
max_usd = 5
max_usd_per_day = 20.5
refresh_context_pct = 95
provider = "codex"
model = "gpt"
review = false
evidence = "required"
intake_label = "factory"
plan = true
auto_merge_t0 = true
holdout_pass_rate = 0
triage = false

[stages.review]
mode = { on = {} }
min_tier = "t2"
paths = ["src/**"]

[stages.docs-lint]
kind = "command"
after = "check"
command = "make lint"
max_attempts = 2

[recipe.fast]
description = "quick"
plan = false
max_usd = 1
stages = { review = "off" }
labels = ["small"]
)";
  auto r = rec::read_toml_text<RepoConfig>(kText);
  ASSERT_TRUE(r) << r.error().render();
  EXPECT_EQ(r->max_usd, 5.0);  // an integer is taken as a float
  EXPECT_EQ(r->max_usd_per_day, 20.5);
  EXPECT_EQ(r->provider, AgentProvider::Codex);
  EXPECT_EQ(r->evidence, EvidenceMode::Required);
  // The default is 1.0, so this shows that a written 0 is kept and not taken for a missing value.
  EXPECT_EQ(r->holdout_pass_rate, 0.0);
  ASSERT_EQ(r->stages.size(), 2u);
  EXPECT_EQ(r->stages.begin()->first, "docs-lint");  // ordered by id
  // The text spells this mode as the one-key table `{ on = {} }`, and it gives the same value as a
  // plain string would. The recipe further down uses the string form, `"off"`.
  EXPECT_EQ(r->stages.at("review").mode, FactoryStageMode::On);
  EXPECT_EQ(r->stages.at("review").min_tier, FactoryTier::T2);
  EXPECT_EQ(r->stages.at("docs-lint").kind, StageKind::Command);
  EXPECT_EQ(r->stages.at("docs-lint").after, StageAfter::Check);
  const Recipe& fast = r->recipe.at("fast");
  // The top level sets `plan = true`, so false can only come from the recipe's own table.
  // EXPECT_EQ with false also fails on an unset optional, which EXPECT_FALSE would let pass.
  EXPECT_EQ(fast.plan, false);
  EXPECT_EQ(fast.max_usd, 1.0);
  // A recipe maps a stage id straight to a mode, whereas the top-level `stages` hold a whole table
  // for each id, with the mode as one of its fields.
  EXPECT_EQ(fast.stages.at("review"), FactoryStageMode::Off);
  EXPECT_EQ(fast.labels, std::vector<std::string>{"small"});
}

TEST(RepoConfigFile, Refusals) {
  // Built at run time from the key list, so it needs a name of its own: the table keeps only its
  // c_str() pointer, which is valid as long as this string lives.
  const std::string unknown = fmt::format("unknown field `max-usd`, expected one of {} at 2:1", kRepoKeys);
  // Lines and columns count from 1. In `provider = 1` the key fills columns 1 to 8 and the value
  // stands in column 12, hence 2:12, while an unknown key is reported where the key itself starts.
  // A key missing at the top level has no place to point to, so that message carries no position.
  // Apart from the empty text and the wrongly typed `check = 1`, each text gives a good `check`,
  // so the refusal is about the key under test and not about a missing `check`.
  const Case cases[] = {
      {"", "missing field `check`"},
      {"check = \"c\"\nmax-usd = 1\n", unknown.c_str()},
      {"check = \"c\"\n[stages.review]\nmod = \"on\"\n",
       "unknown field `mod`, expected one of `mode`, `min_tier`, `paths`, `name`, `kind`, `after`, `command`, "
       "`prompt`, `provider`, `model`, `effort`, `max_attempts` at 3:1"},
      {"check = \"c\"\n[recipe.x]\nlabel = []\n",
       "unknown field `label`, expected one of `description`, `plan`, `review`, `provider`, `model`, `effort`, "
       "`review_provider`, `review_model`, `review_effort`, `evidence`, `max_usd`, `max_check_attempts`, "
       "`max_ci_fix_attempts`, `max_diff_lines`, `instructions`, `stages`, `labels` at 3:1"},
      // A choice is also read from a one-key table, so the refusal of another kind names both.
      {"check = \"c\"\nprovider = 1\n", "wanted string or table at 2:12"},
      {"check = 1\n", "invalid type: integer `1`, expected a string at 1:9"},
      {"check = \"c\"\nrefresh_context_pct = 256\n", "invalid value: integer `256`, expected u8 at 2:23"},
      {"check = \"c\"\nmax_open_prs = -1\n", "invalid value: integer `-1`, expected u32 at 2:16"},
      {"check = \"c\"\nmax_open_prs = 1.5\n", "invalid type: floating point `1.5`, expected u32 at 2:16"},
      {"check = \"c\"\nprovider = \"Claude\"\n",
       "unknown variant `Claude`, expected one of `claude`, `codex`, `opencode`, `openrouter` at 2:12"},
      {"check = \"c\"\n[stages.x]\nkind = \"shell\"\n",
       "unknown variant `shell`, expected `command` or `agent` at 3:8"},
      {"check = \"c\"\n[stages.review]\nmode = {}\n", "wanted exactly 1 element, found 0 elements at 3:8"},
      {"check = \"c\"\n[stages.review]\nmode = { on = {}, off = {} }\n",
       "wanted exactly 1 element, more than 1 element at 3:8"},
      {"check = \"c\"\n[stages.review]\nmin_tier = \"T1\"\n",
       "unknown variant `T1`, expected one of `t0`, `t1`, `t2`, `t3` at 3:12"},
      {"check = \"c\"\nstages = { review = 1 }\n", "invalid type: integer `1`, expected struct StageConfig at 2:21"},
  };
  for (const Case& c : cases) EXPECT_EQ(toml_refusal<RepoConfig>(c.text), c.refusal) << c.text;
}

TEST(RiskFile, ReadsRulesInFileOrder) {
  // An empty risk file is accepted and holds no rules, unlike an empty repository file, which
  // lacks its required `check`.
  EXPECT_EQ(rec::read_toml_text<RiskMap>("")->rule.size(), 0u);
  // Each `[[rule]]` header starts a new element of the `rule` array, so the keys after it fill
  // that element until the next header.
  auto r = rec::read_toml_text<RiskMap>(
      "[[rule]]\npaths = [\"auth/**\"]\ntier = \"t3\"\nwhy = \"sign-in\"\n\n[[rule]]\npaths = []\ntier = \"t0\"\n");
  ASSERT_TRUE(r) << r.error().render();
  ASSERT_EQ(r->rule.size(), 2u);
  // The extra parentheses are needed because the preprocessor does not group by braces: without
  // them the commas inside the initializer would split it into several macro arguments.
  EXPECT_EQ(r->rule[0], (RiskRule{{"auth/**"}, FactoryTier::T3, "sign-in"}));
  EXPECT_EQ(r->rule[1], (RiskRule{{}, FactoryTier::T0, std::nullopt}));  // the loader refuses empty paths
}

TEST(RiskFile, Refusals) {
  // A key missing from a rule is reported at that rule's `[[rule]]` header, here 1:1, since the
  // key has no place of its own. The rule that has only `why` lacks both `paths` and `tier`, and
  // the refusal names `paths`, the first declared. For `[rules]` the position is 1:2, the key just
  // after the bracket.
  const Case cases[] = {
      {"[rules]\n", "unknown field `rules`, expected `rule` at 1:2"},
      {"[[rule]]\npaths = [\"a\"]\ntier = \"t1\"\nreason = \"x\"\n",
       "unknown field `reason`, expected one of `paths`, `tier`, `why` at 4:1"},
      {"[[rule]]\ntier = \"t1\"\n", "missing field `paths` at 1:1"},
      {"[[rule]]\nwhy = \"x\"\n", "missing field `paths` at 1:1"},
      {"[[rule]]\npaths = [\"a\"]\n", "missing field `tier` at 1:1"},
      {"[[rule]]\npaths = [\"a\"]\ntier = \"T2\"\n",
       "unknown variant `T2`, expected one of `t0`, `t1`, `t2`, `t3` at 3:8"},
      {"[[rule]]\npaths = \"a\"\ntier = \"t2\"\n", "invalid type: string \"a\", expected a sequence at 2:9"},
      {"rule = [1]\n", "invalid type: integer `1`, expected struct RiskRule at 1:9"},
  };
  for (const Case& c : cases) EXPECT_EQ(toml_refusal<RiskMap>(c.text), c.refusal) << c.text;
}

}  // namespace
}  // namespace wendro
