// A notification keeps plain-text ids and millisecond times; its absent values are left out.

#include "protocol/notification/notification_record.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

// The five required keys without braces, so that object_of can add further keys. The negative time
// shows that times before the epoch are valid.
constexpr const char* kRequired = R"("id":"report:1","created_at_ms":-5,"kind":"agent_idle","title":"t","body":"")";

TEST(NotificationRecord, Fields) {
  // The session id is kept as given and not parsed as a UUID. The null resolved_at_ms reads as
  // absent, so it does not come back when the record is written.
  NotificationRecord n = read_ok<NotificationRecord>(object_of(kRequired, R"("session_id":"not-a-uuid","resolved_at_ms":null)"));
  EXPECT_EQ(n.session_id, "not-a-uuid");
  EXPECT_EQ(n.created_at_ms, -5);
  // With this last optional value cleared, the output must be exactly the required keys.
  n.session_id.reset();
  EXPECT_EQ(rec::to_json(n), object_of(kRequired, ""));
  // The temporary string behind c_str() lives until the whole call ends, so the pointer is valid
  // while the rows are checked. It must not be stored for longer. In the array form, body is the
  // seventh value: six values are refused, seven are enough although the record has ten.
  expect_cases<NotificationRecord>({
      {object_of(kRequired, R"("created_at_ms":1)").c_str(), "duplicate field `created_at_ms`"},
      {R"({"id":"i","created_at_ms":1.5,"kind":"k","title":"t","body":"b"})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"i","created_at_ms":9223372036854775808,"kind":"k","title":"t","body":"b"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"i","created_at_ms":null,"kind":"k","title":"t","body":"b"})", "invalid type: null, expected i64"},
      {R"({"id":"i","created_at_ms":1,"title":"t","body":"b"})", "missing field `kind`"},
      {R"(["i",1,"k",null,null,"t"])", "invalid length 6, expected struct NotificationRecord with 10 elements"},
      {R"(["i",1,"k",null,null,"t","b"])", ""},
  });
}

TEST(NotificationRecord, RoundTrip) {
  // The cases come from a data file, in which the record name selects the rewrite function to run.
  expect_round_trips({{"NotificationRecord", rewrite<NotificationRecord>}}, "protocol/notification/round_trip.txt");
}

}  // namespace
}  // namespace wendro::recordtest
