// Usage rows, hourly activity and plan limits: no defaults, every array element needed, the
// older names of the agent, and floats that are not finite written as null.

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "protocol/usage/usage.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

// Builds the text of a usage row that holds the required fields and no optional ones; `extra` adds
// further members after them. The format text has no outer braces, which leaves the `{}` at
// node_id as its one placeholder.
std::string row(std::string_view extra = {}) {
  return object_of(fmt::format(R"("start":0,"node_id":"{}","provider":"claude","model":"m","account":"a",)"
                               R"("agent_account":"u","cwd":"/w","source":"agent","session_key":"k","input_tokens":1,)"
                               R"("cache_read_tokens":2,"cache_write_tokens":3,"cache_write_1h_tokens":4,)"
                               R"("output_tokens":5,"turns":6,"max_prompt_tokens":7,"heavy_requests":8,)"
                               R"("cost_basis":"estimate")",
                               kId),
                   extra);
}

TEST(UsageRow, Fields) {
  // The row already has a source, so that member (17 characters with its comma) is cut out to
  // avoid a duplicate key. Its offset is looked up in a plain row() and still fits here, because
  // the extra members come after the fixed ones.
  UsageRow r = read_ok<UsageRow>(row(R"("source":"chat")").replace(row().find(R"("source":"agent",)"), 17, ""));
  EXPECT_EQ(r.source, UsageSource::Agent);
  EXPECT_FALSE(r.project_id || r.agent_id || r.session_id || r.label || r.factory_card_id || r.factory_role ||
               r.cost_micros);
  const std::string written = rec::to_json(r);
  // The input said `chat`, and the writer uses the main name `agent`. An absent cost is still
  // written, as null, between heavy_requests and cost_basis.
  EXPECT_NE(written.find(R"("source":"agent")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("heavy_requests":8,"cost_micros":null,"cost_basis":"estimate")"), std::string::npos);
  // The older key chat_id fills agent_id, just as the older source name was read as agent.
  EXPECT_EQ(read_ok<UsageRow>(row(fmt::format(R"("chat_id":"{}")", kId))).agent_id, Uuid::parse(kId).value());

  // An empty refusal means the row is read. The two names of agent_id count as one field, so
  // giving both is a duplicate even when both are null. Variant names are case sensitive.
  const Case cases[] = {
      {R"("chat_id":null,"agent_id":null)", "duplicate field `agent_id`"},
      {R"("factory_role":"Reviewer")", "unknown variant `Reviewer`, expected one of `author`, `reviewer`, `employee`"},
      {R"("factory_role":"reviewer","cost_micros":null)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<UsageRow>(row(c.input)), c.refusal) << c.input;
  std::string without = row();
  // The 26 characters are the whole member with its trailing comma, which keeps the rest valid
  // JSON. The refusal is then about the missing counter and not about syntax.
  without.replace(without.find(R"("cache_write_1h_tokens":4,)"), 26, "");
  EXPECT_EQ(refusal<UsageRow>(without), "missing field `cache_write_1h_tokens`");
  for (const Case& c : {Case{"1.5", "invalid type: floating point `1.5`, expected u64"},
                        Case{"-1", "invalid value: integer `-1`, expected u64"}}) {
    // The row is built afresh for each bad value, since the search needs the original
    // `"input_tokens":1`, 16 characters long, to be there.
    std::string text = row();
    text.replace(text.find(R"("input_tokens":1)"), 16, std::string(R"("input_tokens":)") + c.input);
    EXPECT_EQ(refusal<UsageRow>(text), c.refusal) << c.input;
  }
  EXPECT_EQ(refusal<UsageSource>(R"("terminals")"),
            "unknown variant `terminals`, expected one of `agent`, `chat`, `task`, `factory`, `team`, `terminal`");
}

// Unlike records whose optional tail may run out, this array form wants all 25 elements, with null
// standing for an absent value. The shared text holds 24 and ends at cost_micros; adding the cost
// basis completes it.
TEST(UsageRow, ArrayFormNeedsEveryElement) {
  std::string elements = fmt::format(R"(0,"{}","claude","m","a","u","/w",null,"agent","k",null,null,null,null,null,)"
                                     R"(1,2,3,4,5,6,7,8,null)",
                                     kId);
  EXPECT_EQ(refusal<UsageRow>("[" + elements + "]"), "invalid length 24, expected struct UsageRow with 25 elements");
  EXPECT_EQ(refusal<UsageRow>("[" + elements + R"(,"charged"])"), "");
}

// A whole number is accepted for the percentage and written back as a float, 42 as 42.0. NaN has
// no JSON form and is written as null, yet null is refused on reading, so such a window cannot be
// read back. The large seen_at is one above the greatest i64.
TEST(UsageLimit, Windows) {
  UsageLimitWindow w = read_ok<UsageLimitWindow>(R"({"window":"weekly","used_percent":42,"seen_at":1})");
  EXPECT_EQ(w.used_percent, 42.0);
  EXPECT_FALSE(w.resets_at);
  EXPECT_EQ(rec::to_json(w), R"({"window":"weekly","used_percent":42.0,"resets_at":null,"seen_at":1})");
  w.used_percent = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(rec::to_json(w), R"({"window":"weekly","used_percent":null,"resets_at":null,"seen_at":1})");
  expect_cases<UsageLimitWindow>({
      {R"({"window":"seven_day","used_percent":1,"seen_at":1})", "unknown variant `seven_day`, expected `five_hour` or `weekly`"},
      {R"({"window":"weekly","used_percent":null,"seen_at":1})", "invalid type: null, expected f64"},
      {R"({"window":"weekly","used_percent":1,"seen_at":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
  });
  // The doubled brace gives one literal `{` and the object is left open, so each case can finish
  // it. In the second case the first window is complete and the second lacks seen_at, which shows
  // that a fault in a later element refuses the whole limit.
  const std::string limit = fmt::format(R"({{"node_id":"{}","provider":"codex","agent_account":"")", kId);
  EXPECT_EQ(refusal<UsageLimit>(limit + "}"), "missing field `windows`");
  EXPECT_EQ(refusal<UsageLimit>(limit + R"(,"windows":[{"window":"weekly","used_percent":1,"seen_at":1},)"
                                        R"({"window":"five_hour","used_percent":1}]})"),
            "missing field `seen_at`");
}

TEST(UsageRecords, RoundTrip) {
  // Each name is paired with the rewrite function for that type, so a new record needs both halves
  // of its entry.
  expect_round_trips({
                                                          {"UsageRow", rewrite<UsageRow>},
                                                          {"UsageActivity", rewrite<UsageActivity>},
                                                          {"UsageLimit", rewrite<UsageLimit>},
                                                          {"UsageGranularity", rewrite<UsageGranularity>},
                                                      }, "protocol/usage/round_trip.txt");
}

}  // namespace
}  // namespace wendro::recordtest
