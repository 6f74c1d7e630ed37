// The triage turn: its steps described, its prompt, and its answer read back.

#include <gtest/gtest.h>

#include "daemon/factory/briefs/triage.hpp"

namespace wendro::factory {
namespace {

// The reply is read loosely: bold marks, a list dash, backticks, a capital in `Run`, an en dash
// and a carriage return are all accepted. Of the five stage lines, `maybe` is no choice and
// `deploy` was not offered, so two stages remain.
TEST(Triage, ReadsTheAnswer) {
  const std::vector<std::string> offered{"plan", "review", "test"};
  const TriageVerdict v = parse_triage_reply(
      "**Tier: T2 - new endpoint**\n- Stage plan: skip - one-line fix\nStage review: Run \u2013 risky\r\n"
      "Stage test: maybe\nStage deploy: run - x\nStage `plan`: run\n",
      offered);
  EXPECT_EQ(v.tier, 2);
  ASSERT_EQ(v.decisions.size(), 2u);
  EXPECT_EQ(v.decisions.at("plan"), (Recommendation{true, "triage"}));  // the later line wins, without a dash
  EXPECT_EQ(v.decisions.at("review"), (Recommendation{true, "risky"}));
  // `high` is no tier number and the stage line lacks its colon, so nothing is read and the
  // verdict stays at its defaults.
  EXPECT_EQ(parse_triage_reply("Tier: high\nStage plan skip", offered), TriageVerdict{});
}

TEST(Triage, Prompt) {
  RepoConfig rules;
  rules.check = "make check";
  rules.stages["docs"].command = "make docs";
  rules.stages["ux"].prompt = "Check labels.\nAnd more.";
  const std::vector<TriageStep> steps{{"check", std::nullopt}, {"docs", std::string("Docs")}, {"ux", std::nullopt}};
  const std::string prompt = triage_prompt("Fix", "body ```` here", {}, steps, rules);
  // The body holds four backticks, so the fence grows to five and the body cannot close it. A step
  // without a label shows its id, and only the first line of the `ux` prompt is quoted.
  EXPECT_NE(prompt.find("Task:\n`````text\nFix\n\nbody ```` here\n`````\n\nLabels: none\n\nOptional steps:\n"
                        "- check: runs `make check` on the change\n- docs: Docs: runs `make docs`\n"
                        "- ux: ux: an agent checks the change (Check labels.)\n\n"),
            std::string::npos)
      << prompt;
  EXPECT_TRUE(prompt.ends_with("Tier: t1 - why\nStage <step>: run - why\nStage <step>: skip - why"));
}

}  // namespace
}  // namespace wendro::factory
