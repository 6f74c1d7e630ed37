// Reports, their attachments and agents, the listing filter, the change nodes pass on and the
// delivery states: required keys, defaults, the older key of `agent_id` and the written form,
// in which every key stands.

#include <fmt/format.h>

#include "protocol/report/report_change.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

// Pins how report records read from JSON objects and arrays, which refusal each bad input gives,
// and what is written back. This helper supplies just the members a Report cannot do without, and
// a test appends its own members as raw JSON, so each case differs from a readable report only by
// what it adds. Reading goes through read_ok or refusal, and the last test sends whole records
// from a text file through rewrite. Refusal texts are compared in full, so a change in field
// count, field order or variant names shows up here.
std::string report(std::string_view extra = {}) {
  return object_of(fmt::format(R"("id":"{}","source":"agent","level":"info","title":"t","body":"b","attachments":[],)"
                               R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z",)"
                               R"("read":false,"pinned":false)",
                               kId),
                   extra);
}

TEST(Report, DefaultsAndWrittenForm) {
  Report r = read_ok<Report>(report());
  EXPECT_TRUE(r.tags.empty() && r.posted_to.empty() && !r.archived && !r.agent);
  // The input had none of the optional members, yet all 22 keys are written: empty lists as [],
  // unset values as null, and archived as false.
  EXPECT_EQ(rec::to_json(r),
            fmt::format(R"({{"id":"{}","node_id":null,"project_id":null,"task_id":null,"task_name":null,"run_id":null,)"
                        R"("session_id":null,"source":"agent","level":"info","title":"t","body":"b","attachments":[],)"
                        R"("tags":[],"created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z",)"
                        R"("read":false,"pinned":false,"archived":false,"agent_id":null,"agent":null,"posted_to":[],)"
                        R"("account":null}})",
                        kId));
  // A report carrying the older key chat_id fills the same field as agent_id.
  EXPECT_EQ(read_ok<Report>(report(fmt::format(R"("chat_id":"{}")", kId))).agent_id, Uuid::parse(kId).value());
}

TEST(Report, Refusals) {
  // The first row shows null passing for optional values, while a defaulted list such as tags may
  // be absent but not null. The two spellings of agent_id count as one field, so giving both is a
  // duplicate even when both are null, and the message uses the current name.
  const Case cases[] = {
      {R"("node_id":null,"task_name":null,"agent":null)", ""},
      {R"("tags":null)", "invalid type: null, expected a sequence"},
      {R"("agent_id":null,"chat_id":null)", "duplicate field `agent_id`"},
      {R"("agent":{"provider":"claude"})", "missing field `conversation_id`"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<Report>(report(c.input)), c.refusal) << c.input;
  // In array form the number in the refusal is the position of the first required element that is
  // absent. After the id, positions 1 to 6 may be missing, so the second row stops at source,
  // position 7. The third row has 12 elements, passes over the defaulted tags at 12 and stops at
  // created_at, 13. The last has 17 and reads, since the final five may be left out. The formatted
  // strings are temporaries that live until this call ends, so they must not be moved into a named
  // array of Case.
  expect_cases<Report>({
      {"[]", "invalid length 0, expected struct Report with 22 elements"},
      {fmt::format(R"(["{}",null])", kId).c_str(), "invalid length 7, expected struct Report with 22 elements"},
      {fmt::format(R"(["{}",null,null,null,null,null,null,"agent","info","t","b",[]])", kId).c_str(),
       "invalid length 13, expected struct Report with 22 elements"},
      {fmt::format(R"(["{}",null,null,null,null,null,null,"agent","info","t","b",[],[],)"
                   R"("2024-01-02T03:04:05Z","2024-01-02T03:04:05Z",true,false])",
                   kId)
           .c_str(),
       ""},
  });
}

TEST(ReportParts, Values) {
  // Variant names match by exact case, and a variant without data may also be spelled as a one-key
  // map with null.
  expect_cases<ReportLevel>({
      {R"("warn")", "unknown variant `warn`, expected one of `info`, `success`, `warning`, `error`"},
      {R"("Info")", "unknown variant `Info`, expected one of `info`, `success`, `warning`, `error`"},
      {R"({"error":null})", ""},
      {"3", "invalid type: integer `3`, expected string or map"},
  });
  // The size accepted here is 2^64 - 1, the largest u64, so it must not pass through a signed or
  // floating type on the way.
  expect_cases<ReportAttachment>({
      {fmt::format(R"({{"id":"{}","name":"a","mime":"m","size":18446744073709551615}})", kId).c_str(), ""},
      {fmt::format(R"({{"id":"{}","name":"a","mime":"m","size":-1}})", kId).c_str(),
       "invalid value: integer `-1`, expected u64"},
  });
  // Two of four elements are enough; with only one, reading stops at position 1, the required
  // conversation id.
  EXPECT_FALSE(read_ok<ReportAgent>(R"(["codex","c"])").working_dir);
  EXPECT_EQ(refusal<ReportAgent>(R"(["codex"])"), "invalid length 1, expected struct ReportAgent with 4 elements");
  EXPECT_EQ(refusal<ReportDeliveryState>(R"("failed")"),
            "unknown variant `failed`, expected one of `pending`, `sent`, `queued`, `delivered`, `skipped`, "
            "`expired`, `dropped`");
}

TEST(ReportFilter, EveryFieldMayBeLeftOut) {
  EXPECT_EQ(read_ok<ReportFilter>("{}"), ReportFilter{});
  // An empty array reads like an empty object, as every position falls back to its default.
  EXPECT_EQ(read_ok<ReportFilter>("[]"), ReportFilter{});
  EXPECT_EQ(rec::to_json(ReportFilter{}),
            R"({"task_id":null,"project_id":null,"node_id":null,"levels":[],"source":null,"tag":null,"query":null,)"
            R"("since":null,"unread_only":false,"pinned_only":false,"archived":false,"account":null})");
  expect_cases<ReportFilter>({
      {R"({"since":null})", ""},
      {R"({"levels":null})", "invalid type: null, expected a sequence"},
      {R"({"unread_only":null})", "invalid type: null, expected a boolean"},
  });
}

TEST(ReportChange, ReadChanges) {
  // The repeated id is kept twice, in order, so the list is not treated as a set.
  EXPECT_EQ(rec::to_json(read_ok<ReportChange>(fmt::format(R"({{"type":"read","report_ids":["{0}","{0}"]}})", kId))),
            fmt::format(R"({{"type":"read","node_id":null,"report_ids":["{0}","{0}"]}})", kId));
  // The tag takes the first array slot and is not counted: after "read" come node_id at 0 and
  // report_ids at 1. An optional element in the middle cannot be skipped, so in the third row the
  // list lands on node_id and is refused as a UUID.
  expect_cases<ReportChange>({
      {R"({"type":"read"})", "missing field `report_ids`"},
      {R"(["read",null])", "invalid length 1, expected struct variant ReportChange::Read with 2 elements"},
      {R"(["read",[]])", "invalid type: sequence, expected a formatted UUID string"},
      {R"(["read",null,[]])", ""},
      {R"({"type":"deleted","report_id":5})", "invalid type: integer `5`, expected a formatted UUID string"},
      {R"({"type":"upserted","report":{}})", "missing field `id`"},
  });
}

TEST(ReportRecords, RoundTrip) {
  // A record added here also needs a line in the text file, and a line there needs an entry here;
  // either one alone fails the test.
  expect_round_trips({
                                                           {"Report", rewrite<Report>},
                                                           {"ReportFilter", rewrite<ReportFilter>},
                                                           {"ReportChange", rewrite<ReportChange>},
                                                           {"ReportDeliveryState", rewrite<ReportDeliveryState>},
                                                       }, "protocol/report/round_trip.txt");
}

}  // namespace
}  // namespace wendro::recordtest
