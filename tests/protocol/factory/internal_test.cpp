// The run bookkeeping as stored: defaults of an empty record, the written form with its nested
// context watch, the older key of the review agent, the maps and the records nested in it.

#include <fmt/format.h>

#include "tests/protocol/record_refusals.hpp"
#include "protocol/factory/internal.hpp"

namespace wendro::recordtest {
namespace {

constexpr const char* kEmptyWritten =
    R"({"default_branch":null,"verify":false,"turn_pending":false,"resent":false,"pushed_sha":null,"ci_since":null,)"
    R"("check_budget_used":0,"ci_budget_used":0,"cost_base_micros":0,"context":{"limits":{"max_tokens":300000,)"
    R"("soft_tokens":180000,"max_refreshes":3,"max_turn_requests":400},"refreshes_used":0,"checkpoint":null,)"
    R"("runaway_ticks":0,"notified":false,"context_stops":0,"runaway_stops":0,"spend_day":null,)"
    R"("spent_today_micros":0},"reviews_seen_at":null,"merged_files":[],"merge_sha":null,"reworked":null,)"
    R"("turn_sent_at":null,"review_agent_id":null,"reviewed_sha":null,"review_model":null,"reviewed_diff":null,)"
    R"("shrink_asked":false,"capture_tools":[],"browser_tools":null,"evidence_asked":false,"evidence_ask_head":null,)"
    R"("rerun_sha":null,"holdouts_sha":null,"plan_notes":null,"claim_comment_id":null,"claim_held":false,)"
    R"("claim_released":false,"review_cost_base_micros":0,"conflict_fixes":0,"merge_sent_sha":null,"run_as":null,)"
    R"("test_budget_used":0,"fix_trigger":null,"step_failures":0,"retry_at":null,"step_failure":null,)"
    R"("base_red_checked_at":null,"base_retests":0,"allow_larger":false,"workflows_approved_sha":null})";

std::string text_refusal(std::string_view text) {
  auto r = rec::read_text<Internal>(text);
  return r ? std::string() : r.error().message();
}

TEST(FactoryInternal, EmptyRecordAndItsWrittenForm) {
  auto empty = rec::read_text<Internal>("  {}\n");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, Internal{});
  EXPECT_EQ(rec::to_json(*empty), kEmptyWritten);
  // An array of any length up to all the fields reads, missing trailing values defaulted.
  auto short_array = rec::read_text<Internal>(R"(["main",true])");
  ASSERT_TRUE(short_array) << short_array.error().message();
  EXPECT_EQ(short_array->default_branch, "main");
  EXPECT_TRUE(short_array->verify);
  EXPECT_EQ(short_array->context, ContextWatch{});
  EXPECT_EQ(text_refusal("{} {}"), "trailing characters at line 1 column 4");
}

TEST(FactoryInternal, EveryFieldWrittenBack) {
  const std::string when = "2024-01-02T03:04:05.123Z";
  const std::string text = fmt::format(
      R"({{"default_branch":"main","verify":true,"turn_pending":true,"resent":true,"pushed_sha":"a1","ci_since":"{1}",)"
      R"("check_budget_used":4294967295,"ci_budget_used":2,"cost_base_micros":-9223372036854775808,)"
      R"("context":{{"limits":{{"max_tokens":18446744073709551615,"soft_tokens":1,"max_refreshes":2,)"
      R"("max_turn_requests":3}},"refreshes_used":4,"checkpoint":{{"phase":"writing","resume":"go on"}},)"
      R"("runaway_ticks":5,"notified":true,"context_stops":6,"runaway_stops":7,"spend_day":"2024-03-05",)"
      R"("spent_today_micros":8}},"reviews_seen_at":"{1}","merged_files":["a.c"],"merge_sha":"m","reworked":false,)"
      R"("turn_sent_at":"{1}","review_agent_id":"{0}","reviewed_sha":"r","review_model":"opus","reviewed_diff":"d",)"
      R"("shrink_asked":true,"capture_tools":["shot"],"browser_tools":"pw","evidence_asked":true,)"
      R"("evidence_ask_head":"h","rerun_sha":"rr","holdouts_sha":"hs","plan_notes":"n",)"
      R"("claim_comment_id":18446744073709551615,"claim_held":true,"claim_released":true,)"
      R"("review_cost_base_micros":9,"conflict_fixes":10,"merge_sent_sha":"ms","run_as":"u","test_budget_used":11,)"
      R"("fix_trigger":"stage","step_failures":12,"retry_at":"{1}","step_failure":{{"detail":"d","note":"n",)"
      R"("outage_noted_at":"{1}"}},"base_red_checked_at":"{1}","base_retests":13,"allow_larger":true,)"
      R"("workflows_approved_sha":"w","triage":{{"lint":{{"run":false,"reason":""}},"test":{{"run":true,)"
      R"("reason":"r"}}}},"first_turn":{{"plan":"p","code":"c","briefs_only":true}},"stage_budget_used":{{"a":1,"b":2}},)"
      R"("stage_passed":{{"lint":"ok"}}}})",
      kId, when);
  auto r = rec::read_text<Internal>(text);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(rec::to_json(*r), text);
}

TEST(FactoryInternal, Refusals) {
  expect_cases<Internal>({
      {R"({"default_branch":null,"default_branch":"main"})", "duplicate field `default_branch`"},
      {R"({"verify":null})", "invalid type: null, expected a boolean"},
      {R"({"check_budget_used":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"check_budget_used":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"ci_budget_used":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"merged_files":null})", "invalid type: null, expected a sequence"},
      {R"({"other":{"x":[1,{}]}})", ""},
      {R"({"fix_trigger":"lint"})",
       "unknown variant `lint`, expected one of `ci`, `holdouts`, `conflicts`, `review`, `stage`"},
      {R"({"triage":{"lint":{"run":true}}})", "missing field `reason`"},
      {R"({"first_turn":{"plan":"a","plan":"b","code":"c"}})", "duplicate field `plan`"},
      {R"({"first_turn":null})", ""},
      {R"({"step_failure":null})", ""},
      {R"({"step_failure":{"detail":"d"}})", "missing field `note`"},
      {R"({"step_failure":{"note":"n","outage_noted_at":"yesterday"}})",
       "input contains invalid characters"},
      {R"({"context":null})", "invalid type: null, expected struct ContextWatch"},
      {R"({"context":{"limits":{"max_tokens":1}}})", "missing field `soft_tokens`"},
      {R"({"context":{"limits":[1,2,3]}})", "invalid length 3, expected struct ContextLimits with 4 elements"},
      {R"({"context":{"refreshes_used":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"context":{"spend_day":"2024-13-01"}})", "input is out of range"},
      {R"({"context":{"checkpoint":{"phase":"done"}}})", "unknown variant `done`, expected `interrupted` or `writing`"},
      {R"({"context":{"checkpoint":{"phase":"interrupted","extra":1}}})", ""},
      {R"({"context":{"checkpoint":{"resume":"x"}}})", "missing field `phase`"},
      {R"({"context":{"checkpoint":{"phase":"Writing"}}})", "unknown variant `Writing`, expected `interrupted` or `writing`"},
      {R"({"context":{"checkpoint":["writing"]}})",
       "invalid length 0, expected struct variant Checkpoint::Writing with 1 element"},
      {R"({"context":{"checkpoint":{"phase":"writing","resume":1}}})", "invalid type: integer `1`, expected a string"},
      {R"({"context":{"checkpoint":{"phase":"writing","resume":null,"resume":"x"}}})", "duplicate field `resume`"},
  });
}

TEST(FactoryInternal, OlderKeyOfTheReviewAgent) {
  Internal in = read_ok<Internal>(ids(R"({"review_chat_id":"$1"})"));
  EXPECT_EQ(in.review_agent_id, Uuid::parse(kId).value());
  EXPECT_NE(rec::to_json(in).find(ids(R"("review_agent_id":"$1")")), std::string::npos);
  EXPECT_EQ(refusal<Internal>(ids(R"({"review_agent_id":"$1","review_chat_id":"$1"})")),
            "duplicate field `review_agent_id`");
}

TEST(FactoryInternal, NestedValues) {
  Internal in = read_ok<Internal>(
      R"({"triage":{"lint":{"run":true,"reason":"a"},"lint":[false,"b"]},"context":[[1,2,3,4]],)"
      R"("ci_since":"2024-01-02T05:04:05+02:00","step_failure":{"note":"n"}})");
  ASSERT_EQ(in.triage.size(), 1u);
  EXPECT_EQ(in.triage.at("lint"), (Recommendation{false, "b"}));  // the later answer wins
  EXPECT_EQ(in.context.limits, (ContextLimits{1, 2, 3, 4}));
  EXPECT_EQ(in.context.refreshes_used, 0u);
  EXPECT_EQ(in.step_failure, (StepFailure{std::nullopt, "n", std::nullopt}));
  const std::string written = rec::to_json(in);
  EXPECT_NE(written.find(R"("ci_since":"2024-01-02T03:04:05Z")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("step_failure":{"detail":null,"note":"n","outage_noted_at":null})"), std::string::npos);
  EXPECT_EQ(written.find("first_turn"), std::string::npos);

  ContextWatch w = read_ok<ContextWatch>(R"({"checkpoint":{"phase":"interrupted"},"spend_day":"2024-03-05"})");
  ASSERT_TRUE(w.checkpoint);
  EXPECT_TRUE(std::holds_alternative<Checkpoint::Interrupted>(w.checkpoint->v));
  EXPECT_EQ(rec::to_json(w),
            R"({"limits":{"max_tokens":300000,"soft_tokens":180000,"max_refreshes":3,"max_turn_requests":400},)"
            R"("refreshes_used":0,"checkpoint":{"phase":"interrupted"},"runaway_ticks":0,"notified":false,)"
            R"("context_stops":0,"runaway_stops":0,"spend_day":"2024-03-05","spent_today_micros":0})");
  EXPECT_EQ(rec::to_json(read_ok<Checkpoint>(R"({"phase":"writing"})")), R"({"phase":"writing","resume":null})");
}

}  // namespace
}  // namespace wendro::recordtest
