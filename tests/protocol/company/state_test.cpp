// The stored company state: defaults of a sparse record, older key names, calendar days and the
// written form with every key present.

#include <fmt/format.h>

#include "tests/protocol/record_refusals.hpp"
#include "protocol/company/state.hpp"

namespace wendro::recordtest {
namespace {

// Reads JSON into CompanyState and its per-employee Runtime, then checks the values or the text
// that rec::to_json writes back. Input that should fail goes through refusal, which returns the
// message.
TEST(CompanyState, SparseRecordsTakeTheirDefaults) {
  CompanyState s = read_ok<CompanyState>(R"({"employees":{"dev":{}},"other":1})");
  EXPECT_FALSE(s.paused);
  ASSERT_EQ(s.employees.size(), 1u);
  const Runtime& r = s.employees.at("dev");
  EXPECT_NE(r.link_id, Uuid());  // a fresh id for a record stored without one
  // Two reads of the same bare record give different ids, so the id becomes stable only once the
  // record has been written.
  EXPECT_NE(read_ok<Runtime>("{}").link_id, r.link_id);
  EXPECT_EQ(r.turns_today + r.failures + r.corrections, 0u);
  EXPECT_FALSE(r.agent_id || r.turn_reason || r.retry_at);
}

TEST(CompanyState, OlderNamesAndDays) {
  // chat_id and chat_day are accepted as older spellings of agent_id and agent_day; the written
  // text uses the newer ones.
  Runtime r = read_ok<Runtime>(fmt::format(R"({{"chat_id":"{}","chat_day":"2024-03-05","turn_reason":"messages"}})", kId));
  ASSERT_TRUE(r.agent_id && r.agent_day);
  const std::string written = rec::to_json(r);
  EXPECT_NE(written.find(fmt::format(R"("agent_id":"{}","agent_day":"2024-03-05")", kId)), std::string::npos);
  EXPECT_EQ(written.find("chat_"), std::string::npos);
  EXPECT_NE(written.find(R"("turns_day":null)"), std::string::npos);
  EXPECT_EQ(read_ok<Runtime>(written), r);
  // Both spellings fill one field, so giving both counts as a duplicate even when the values
  // agree.
  EXPECT_EQ(refusal<Runtime>(fmt::format(R"({{"agent_id":"{0}","chat_id":"{0}"}})", kId)), "duplicate field `agent_id`");
  // 255 is the largest u8, so 256 is the first value refused.
  EXPECT_EQ(refusal<Runtime>(R"({"turn_hops":256})"), "invalid value: integer `256`, expected u8");
}

TEST(CompanyState, WrittenWithEveryKeyAndSortedMaps) {
  CompanyState s;
  // Inserted in descending order, so the ascending output below cannot come from insertion order.
  s.item_notes[Uuid::parse("ffffffff-0000-4000-8000-000000000000").value()] = {"b"};
  s.item_notes[Uuid::parse("00000000-0000-4000-8000-000000000000").value()] = {"a"};
  EXPECT_EQ(rec::to_json(s),
            R"({"paused":false,"employees":{},"asks":[],"proposals":[],"item_notes":{)"
            R"("00000000-0000-4000-8000-000000000000":["a"],"ffffffff-0000-4000-8000-000000000000":["b"]}})");
  EXPECT_EQ(read_ok<CompanyState>(rec::to_json(s)), s);
}

}  // namespace
}  // namespace wendro::recordtest
