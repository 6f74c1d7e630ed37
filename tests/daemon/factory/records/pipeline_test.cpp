// The stage pipeline: its order, when each stage runs by default, the tier and path settings,
// how the card's, the rules' and triage's verdicts combine, and the plan rule.

#include <gtest/gtest.h>

#include "daemon/factory/briefs/triage.hpp"
#include "daemon/factory/rules/pipeline.hpp"

namespace wendro::factory {
namespace {

// Checks the pipeline functions by value: settings built in memory go in, and stage names,
// conditions, decisions and triage steps come out to be compared. The helper makes a stage entry
// with just a kind and a position, so a test adds the other fields it needs. The tests follow the
// path of a decision: first the order of the stages, then the tier and path condition, then the
// step that weighs the card's mode, the rules' mode, the rule verdict and triage's verdict. The
// plan rule comes next, and last the question of whether triage runs, which depends on the plan
// rule having no verdict.
StageConfig custom(StageKind kind, std::optional<StageAfter> after) {
  StageConfig s;
  s.kind = kind;
  s.after = after;
  return s;
}

TEST(Pipeline, OrderOfStages) {
  RepoConfig rules;
  // Without a test command and with the flag false, neither `test` nor `ci` is listed; setting
  // both below adds them.
  EXPECT_EQ(pipeline_stage_names(rules, false),
            (std::vector<std::string>{"plan", "evidence", "check", "review", "holdouts"}));
  rules.test = "make test";
  // This entry and a-docs share one place, after check and the test step. They come out by name,
  // a-docs first, although zz-lint was added first.
  rules.stages["zz-lint"] = custom(StageKind::Command, std::nullopt);  // after check when unset
  rules.stages["a-docs"] = custom(StageKind::Command, StageAfter::Check);
  rules.stages["ux"] = custom(StageKind::Agent, StageAfter::Review);
  rules.stages["deploy"] = custom(StageKind::Command, StageAfter::Ci);
  rules.stages["review"].mode = FactoryStageMode::Off;  // a built-in's settings add nothing
  EXPECT_EQ(pipeline_stage_names(rules, true),
            (std::vector<std::string>{"plan", "evidence", "check", "test", "a-docs", "zz-lint", "review", "ux", "ci",
                                      "deploy", "holdouts"}));
  const auto defs = pipeline_stage_defs(rules, true);
  // Counted from zero in the list above, 6 is review and 7 is ux, so a stage added before them
  // shifts these indexes. Turning review off changes its mode but keeps its place in the list.
  EXPECT_EQ(defs[6].mode, FactoryStageMode::Off);
  EXPECT_EQ(defs[7].kind, FactoryStageKind::Agent);
  EXPECT_EQ(defs[0].auto_rule, "large or unclear cards, never a red CI fix");
}

TEST(Pipeline, AutoRuleAndCondition) {
  StageConfig entry;
  entry.min_tier = FactoryTier::T2;
  entry.paths = {"migrations/**", "Dockerfile"};
  EXPECT_EQ(stage_auto_rule(&entry, "review"), "T2 and up; migrations/**, Dockerfile");
  // Without an entry the built-in's own default text is used; an entry with neither tier nor
  // paths, as below, reads as every change.
  EXPECT_EQ(stage_auto_rule(nullptr, "review"), "T1 and up, and T0 changes over 40 lines");
  const StageConfig bare;
  EXPECT_EQ(stage_auto_rule(&bare, "lint"), "every change");

  const std::vector<std::string> paths{"src/a.cpp", "migrations/001.sql"};
  // No verdict means the settings have nothing to say, which holds for a missing entry here and
  // for the bare one at the end.
  EXPECT_EQ(stage_condition(nullptr, FactoryTier::T3, paths), std::nullopt);
  EXPECT_EQ(stage_condition(&entry, FactoryTier::T1, paths), (StageVerdict{"a T1 change, below T2", false}))
      << "the tier test comes first";
  EXPECT_EQ(stage_condition(&entry, FactoryTier::T2, paths), (StageVerdict{"touches migrations/001.sql", true}));
  // A high enough tier does not make up for the paths; both must hold when both are set.
  EXPECT_EQ(stage_condition(&entry, FactoryTier::T3, {"src/a.cpp"}), (StageVerdict{"touches none of its paths", false}));
  StageConfig tier_only;
  tier_only.min_tier = FactoryTier::T1;
  EXPECT_EQ(stage_condition(&tier_only, FactoryTier::T2, {}), (StageVerdict{"a T2 change", true}));
  EXPECT_EQ(stage_condition(&bare, FactoryTier::T2, paths), std::nullopt);
}

TEST(Pipeline, StageDecision) {
  using M = FactoryStageMode;
  using S = FactoryStageSource;
  // The last flag makes a skip firm. Triage's wish to run loses against firm_skip and wins against
  // soft_skip, as the first two cases show.
  const StageRuleDecision firm_skip{"a T0 change", false, true};
  const StageRuleDecision soft_skip{"a 3-line T0 change", false, false};
  const StageVerdict triage_run{"risky", true};
  struct Case {
    std::optional<M> card;
    M rules_mode;
    StageRuleDecision rules;
    std::optional<StageVerdict> triage;
    StageDecision want;
  };
  // A card's On or Off wins, then the rules' On or Off, and only when both leave it open do the
  // rule verdict and triage count. The third field of the wanted decision holds what would have
  // happened without the setting, filled only when that differs: a card's Off over triage's run
  // gives true, but Off over a plain skip leaves it empty. An empty rule verdict means run.
  const Case cases[] = {
      {{}, M::Auto, firm_skip, triage_run, {"a T0 change", false, {}, S::Rules}},
      {{}, M::Auto, soft_skip, triage_run, {"risky", true, {}, S::Triage}},
      {{}, M::Auto, soft_skip, {}, {"a 3-line T0 change", false, {}, S::Rules}},
      {{}, M::Auto, {}, {}, {"the rules cannot tell, so it runs", true, {}, S::Rules}},
      {M::Off, M::Auto, soft_skip, triage_run, {"off for this card; triage would run it: risky", false, true, S::Card}},
      {M::Off, M::On, soft_skip, {}, {"off for this card", false, {}, S::Card}},
      {M::On, M::Auto, firm_skip, {}, {"on for this card; the rules would skip it: a T0 change", true, false, S::Card}},
      {M::Auto, M::On, soft_skip, triage_run, {"on in the rules", true, {}, S::Harness}},
      {{}, M::Off, {}, {}, {"off in the rules; the rules would run it: the rules cannot tell, so it runs", false, true,
                            S::Harness}},
  };
  for (const Case& c : cases) EXPECT_EQ(stage_decision(c.card, c.rules_mode, c.rules, c.triage), c.want) << c.want.reason;
}

TEST(Pipeline, PlanRule) {
  struct Case {
    PlanSignals in;
    std::optional<StageVerdict> want;
  };
  // The inputs are labels, word count, the red CI mark and tier, and the cases fix their priority.
  // The CI mark beats an epic label, 500 words and T3; T2 beats a docs label; feature beats docs;
  // a label beats the length. `Docs` with a capital matches nothing. 40 words is short and 250 is
  // long, while 41 leaves the question open.
  const Case cases[] = {
      {{{"epic"}, 500, true, FactoryTier::T3}, StageVerdict{"a red CI fix", false}},
      {{{"docs"}, 1, false, FactoryTier::T2}, StageVerdict{"the card rates T2", true}},
      {{{"docs", "feature"}, 1, false, {}}, StageVerdict{"labeled feature", true}},
      {{{"Docs"}, 100, false, {}}, std::nullopt},
      {{{"good first issue"}, 300, false, FactoryTier::T1}, StageVerdict{"labeled good first issue", false}},
      {{{}, 40, false, {}}, StageVerdict{"a short task", false}},
      {{{}, 250, false, {}}, StageVerdict{"a long task", true}},
      {{{}, 41, false, {}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_rule(c.in), c.want) << c.in.words;
  // Three words in the title and three in the body: runs of blanks count once, and the no-break
  // space separates words too.
  EXPECT_EQ(card_word_count("Fix  the\tbug", " in\nthe\u00a0parser "), 6u);
}

TEST(Pipeline, TriageStepsAndNeed) {
  RepoConfig rules;
  rules.stages["review"].mode = FactoryStageMode::Off;
  rules.stages["ux"] = custom(StageKind::Agent, StageAfter::Review);
  rules.stages["ux"].name = "UX";
  FactoryCard card;
  card.stages = {{"plan", FactoryStageMode::On}, {"check", FactoryStageMode::Auto}};
  std::vector<std::string> names;
  for (const TriageStep& s : triage_steps(rules, true, &card)) names.push_back(s.name);
  // Steps already settled are left out: plan is On for the card and review is Off in the rules.
  // The card's Auto for check settles nothing, so check stays.
  EXPECT_EQ(names, (std::vector<std::string>{"evidence", "check", "ux", "ci", "holdouts"}));
  EXPECT_EQ(triage_steps(rules, false, nullptr).front().name, "plan");
  EXPECT_EQ(triage_steps(rules, true, &card)[2].label, "UX");

  const PlanSignals undecided{{}, 100, false, {}};
  // 100 words with no label or tier lies between short and long, so the plan rule gives no verdict
  // and a count of one is enough. Zero is not, even with the plan undecided.
  EXPECT_TRUE(triage_needed(rules, undecided, 1));
  EXPECT_FALSE(triage_needed(rules, undecided, 0));
  EXPECT_FALSE(triage_needed(rules, {{"typo"}, 100, false, {}}, 3)) << "the plan rule decides";
  rules.triage = false;
  EXPECT_FALSE(triage_needed(rules, undecided, 3));
}

}  // namespace
}  // namespace wendro::factory
