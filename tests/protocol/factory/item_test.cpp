// FactoryItem and the records only a run carries: required keys, the written form with its
// omissions, the older `chat_id`, tags of the stop limit and push hold, and the array form.

#include <fmt/format.h>

#include "protocol/factory/item.hpp"
#include "support.hpp"

namespace wendro::recordtest {
namespace {

const std::string kQuotedId = fmt::format("\"{}\"", kId);
const std::string kWhen = "\"2024-01-02T03:04:05Z\"";

const Members kItem = {
    {"id", kQuotedId},        {"project_id", kQuotedId}, {"card_id", kQuotedId},
    {"repo", "\"o/r\""},        {"source", R"({"kind":"task","title":"t","body":"b"})"},
    {"title", "\"t\""},         {"state", "\"coding\""},     {"check_attempts", "0"},
    {"ci_fix_attempts", "1"}, {"review_rounds", "2"},      {"cost_micros", "-5"},
    {"created_at", kWhen},    {"updated_at", kWhen},
};

std::string item(std::string_view extra = {}) {
  return object_with(kItem, extra);
}

TEST(FactoryItem, RequiredKeysInTheirOrder) {
  for (const auto& [key, value] : kItem)
    EXPECT_EQ(refusal<FactoryItem>(object_without(kItem, key)), fmt::format("missing field `{}`", key));
}

TEST(FactoryItem, MinimalItemAndItsWrittenForm) {
  FactoryItem it = read_ok<FactoryItem>(item());
  EXPECT_EQ(it.max_check_attempts + it.max_ci_fix_attempts, 0u);
  EXPECT_EQ(it.context, FactoryContext{});
  EXPECT_EQ(it.cost_micros, -5);
  EXPECT_TRUE(it.evidence.empty() && it.stages.empty());
  const std::string written = rec::to_json(it);
  EXPECT_EQ(written,
            fmt::format(R"({{"id":"{0}","project_id":"{0}","card_id":"{0}","account_id":null,"repo":"o/r",)"
                        R"("source":{{"kind":"task","title":"t","body":"b"}},"title":"t","state":"coding",)"
                        R"("branch":null,"pull_number":null,"pull_url":null,"agent_id":null,"check_attempts":0,)"
                        R"("ci_fix_attempts":1,"max_check_attempts":0,"max_ci_fix_attempts":0,"review_rounds":2,)"
                        R"("cost_micros":-5,"context":{{"tokens":0,"peak_tokens":0,"limit":0,"soft_limit":0,)"
                        R"("refreshes":0,"samples":[],"warning":null,"context_stops":0,"runaway_stops":0}},)"
                        R"("detail":null,"created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z",)"
                        R"("merged_at":null,"approved_at":null,"risk":null,"review":null,"plan":null,)"
                        R"("holdouts":null,"audit":null,"deploy":null,"recipe":null,"stop_limit":null,)"
                        R"("decision":null,"push_hold":null}})",
                        kId));
  EXPECT_EQ(read_ok<FactoryItem>(written), it);
}

// The value entry and the text writer leave out the same keys; the map reader reads back the value.
TEST(FactoryItem, NamedEntriesAgreeWithTheTextForms) {
  const std::string with_options = fmt::format(R"("evidence_note":"n","agent_id":"{}")", kId);
  for (const std::string& extra : {std::string(), with_options}) {
    const FactoryItem it = read_ok<FactoryItem>(item(extra));
    const json::Value value = factory_item_to_value(it);
    EXPECT_EQ(sorted_keys(value), sorted_keys(*json::parse(write_factory_item_json(it)))) << extra;
    EXPECT_EQ(read_factory_item_map(value), it) << extra;
  }
}

TEST(FactoryItem, FieldValues) {
  const std::string both = fmt::format(R"("agent_id":"{0}","chat_id":"{0}")", kId);
  const Case cases[] = {
      {both.c_str(), "duplicate field `agent_id`"},
      {R"("evidence":null)", "invalid type: null, expected a sequence"},
      {R"("stages":null)", "invalid type: null, expected a sequence"},
      {R"("context":null)", "invalid type: null, expected struct FactoryContext"},
      {R"("source":null)", "invalid type: null, expected internally tagged enum FactorySource"},
      {R"("stage":null,"reworked":null)", ""},
      {R"("check_attempts":-1)", "invalid value: integer `-1`, expected u32"},
      {R"("cost_micros":-9223372036854775808)", ""},
      {R"("state":"Coding")",
       "unknown variant `Coding`, expected one of `queued`, `setup`, `triaging`, `planning`, `plan_review`, "
       "`coding`, `self_verify`, `fixing`, `reviewing`, `cr_open`, `ci_wait`, `ci_fixing`, `stage_command`, "
       "`stage_agent`, `holdouts`, `review_wait`, `addressing`, `resolving_conflicts`, `merged`, `waiting_owner`, "
       "`failed`, `abandoned`"},
      {R"("state":"comment")",
       "unknown variant `comment`, expected one of `queued`, `setup`, `triaging`, `planning`, `plan_review`, "
       "`coding`, `self_verify`, `fixing`, `reviewing`, `cr_open`, `ci_wait`, `ci_fixing`, `stage_command`, "
       "`stage_agent`, `holdouts`, `review_wait`, `addressing`, `resolving_conflicts`, `merged`, `waiting_owner`, "
       "`failed`, `abandoned`"},
      {R"("stop_limit":{"type":"runaway","kind":"loop"})", ""},
      {R"("stop_limit":{"type":"diff_lines","lines":700})", "missing field `limit`"},
      {R"("stop_limit":{"kind":"budget"})", "missing field `type`"},
      {R"("audit":"dirty")", "unknown variant `dirty`, expected one of `pending`, `clean`, `finding`"},
      {R"("context":{"warning":{"kind":"loop","tool":"Bash"}})", "missing field `count`"},
      {R"("stages":[{"id":"review","kind":"builtin","status":"done"}])",
       "unknown variant `done`, expected one of `pending`, `running`, `passed`, `failed`, `skipped`"},
      {R"("review":{"findings":[{"severity":"p0","text":"x"}],"walkthrough":"","questions":[]})",
       "unknown variant `p0`, expected one of `p1`, `p2`, `p3`"},
      {R"("newer":{"a":[[{"b":null}]]})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<FactoryItem>(item(c.input)), c.refusal) << c.input;

  FactoryItem it = read_ok<FactoryItem>(item(fmt::format(R"("chat_id":"{}")", kId)));
  ASSERT_TRUE(it.agent_id);
  EXPECT_NE(rec::to_json(it).find(fmt::format(R"("agent_id":"{}")", kId)), std::string::npos);
  EXPECT_EQ(rec::to_json(it).find("chat_id"), std::string::npos);
}

TEST(FactoryItem, TaggedPartsAndTheirDefaults) {
  auto rejected = read_ok<FactoryPushHold>(R"({"kind":"rejected","reason":"no"})");
  EXPECT_EQ(std::get<FactoryPushHold::Rejected>(rejected.v), (FactoryPushHold::Rejected{"no", false}));
  auto workflows = read_ok<FactoryPushHold>(R"({"kind":"workflows","files":["ci.yml"],"head":"abc"})");
  EXPECT_EQ(std::get<FactoryPushHold::Workflows>(workflows.v).patch, "");
  EXPECT_EQ(rec::to_json(read_ok<FactoryLimit>(R"({"limit":3,"type":"check_attempts"})")),
            R"({"type":"check_attempts","limit":3})");
  EXPECT_EQ(rec::to_json(read_ok<FactoryStageRun>(R"({"id":"lint","kind":"command","status":"passed"})")),
            R"({"id":"lint","kind":"command","status":"passed"})");
  EXPECT_EQ(rec::to_json(read_ok<FactoryFinding>(R"({"severity":"p2","text":"x"})")),
            R"({"severity":"p2","file":null,"text":"x"})");
  EXPECT_EQ(refusal<FactoryReview>("[]"), "invalid length 1, expected struct FactoryReview with 4 elements");
}

TEST(FactoryItem, TimestampsAreWrittenInUtc) {
  FactoryItem it = read_ok<FactoryItem>(item(R"("merged_at":"2024-01-02T09:00:00.5+02:00")"));
  EXPECT_NE(rec::to_json(it).find(R"("merged_at":"2024-01-02T07:00:00.500Z")"), std::string::npos);
}

TEST(FactoryItem, ArrayForm) {
  // The 23 elements through `updated_at`; every later key takes its value for an absent key.
  const std::string prefix = fmt::format(
      R"(["{0}","{0}","{0}",null,"o/r",{{"kind":"red_ci"}},"t","merged",null,7,null,null,0,0,0,0,0,1,{{}},)"
      R"(null,null,"2024-01-02T03:04:05Z")",
      kId);
  EXPECT_EQ(refusal<FactoryItem>(prefix + "]"), "invalid length 22, expected struct FactoryItem with 41 elements");
  FactoryItem it = read_ok<FactoryItem>(prefix + R"(,"2024-01-02T03:04:05Z"])");
  EXPECT_EQ(it.state, FactoryState::Merged);
  EXPECT_EQ(it.pull_number, 7u);
  EXPECT_TRUE(it.evidence.empty() && !it.stage);
  EXPECT_EQ(refusal<FactoryItem>(fmt::format(R"(["{0}","{0}","{0}",null,"o/r",{{"kind":"red_ci"}},"t","merged",)"
                                             R"(null,null,null,null,0,0,0,0,0,1])",
                                             kId)),
            "invalid length 21, expected struct FactoryItem with 41 elements");
}

}  // namespace
}  // namespace wendro::recordtest
