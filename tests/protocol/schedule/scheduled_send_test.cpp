// Scheduled sends: the targets with their older names, the triggers, the draft's defaults and
// the send as the daemon keeps it.

#include <fmt/format.h>

#include "protocol/schedule/scheduled_send.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

// Reads scheduled sends and their parts from object and array forms, and compares either the
// written text or the exact refusal. The tests build upward: targets first, then triggers, which
// may hold a target, then the draft and the stored send, which hold a trigger. This trigger is
// spliced unchanged into the draft and send inputs, and into one expected output, so it has to
// stay in the exact form the writer produces.
constexpr const char* kAt = R"({"kind":"at","at":"2026-01-05T09:30:00Z"})";

TEST(ScheduleTarget, NamesAndAliases) {
  const std::string agent = fmt::format(R"({{"kind":"agent","agent_id":"{}"}})", kId);
  // Old and new names mix freely: the kind may be chat or agent, the id key chat_id or agent_id,
  // in either order. Whatever comes in, only the current names are written. The format string is
  // chosen at run time, hence fmt::runtime.
  for (const char* form : {R"({{"kind":"chat","chat_id":"{}"}})", R"({{"kind":"chat","agent_id":"{}"}})",
                           R"({{"chat_id":"{}","kind":"agent"}})", R"(["agent","{}"])"})
    EXPECT_EQ(rec::to_json(read_ok<ScheduleTarget>(fmt::format(fmt::runtime(form), kId))), agent) << form;
  // A missing kind is reported before the malformed id "x" beside it. The list of names has three
  // entries because the alias chat is included, but a numeric kind counts variants, so only 0 and
  // 1 are valid and 1 selects the session.
  expect_cases<ScheduleTarget>({
      {fmt::format(R"({{"kind":"agent","agent_id":"{0}","chat_id":"{0}"}})", kId).c_str(), "duplicate field `agent_id`"},
      {R"({"kind":"agent"})", "missing field `agent_id`"},
      {R"({"agent_id":"x"})", "missing field `kind`"},
      {R"({"kind":"terminal"})", "unknown variant `terminal`, expected one of `agent`, `chat`, `session`"},
      {R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {fmt::format(R"({{"kind":1,"session_id":"{}"}})", kId).c_str(), ""},
      {R"(["session"])", "invalid length 0, expected struct variant ScheduleTarget::Session with 1 element"},
  });
}

TEST(ScheduleTrigger, Variants) {
  // The array form gives the tag first and then the fields by position, and must compare equal to
  // the object form.
  EXPECT_EQ(read_ok<ScheduleTrigger>(kAt), read_ok<ScheduleTrigger>(R"(["at","2026-01-05T09:30:00Z"])"));
  EXPECT_EQ(read_ok<ScheduleTrigger>(R"({"kind":"usage_reset","window":{"weekly":null},"resets_at":"2026-01-05T09:30:00Z"})"),
            read_ok<ScheduleTrigger>(R"({"kind":"usage_reset","window":"weekly","resets_at":"2026-01-05T09:30:00Z"})"));
  // Array forms nest: the target inside the trigger is an array as well, and both come out as
  // objects.
  auto idle = read_ok<ScheduleTrigger>(fmt::format(R"(["when_idle",["agent","{}"]])", kId));
  EXPECT_EQ(rec::to_json(idle), fmt::format(R"({{"kind":"when_idle","target":{{"kind":"agent","agent_id":"{}"}}}})", kId));
  // A nested target has to be an object or an array, since a bare string has no room for its
  // fields. For when_exits an agent_id does not stand in for the required session_id. Four
  // variants make 3 the highest numeric kind.
  expect_cases<ScheduleTrigger>({
      {R"({"kind":"at"})", "missing field `at`"},
      {R"({"kind":"at","at":60})", "invalid type: integer `60`, expected an RFC 3339 formatted date and time string"},
      {R"({"kind":"usage_reset","window":"monthly","resets_at":"2026-01-05T09:30:00Z"})",
       "unknown variant `monthly`, expected `session` or `weekly`"},
      {R"(["usage_reset","session"])", "invalid length 1, expected struct variant ScheduleTrigger::UsageReset with 2 elements"},
      {R"({"kind":"when_idle"})", "missing field `target`"},
      {R"({"kind":"when_idle","target":"agent"})",
       "invalid type: string \"agent\", expected internally tagged enum ScheduleTarget"},
      {fmt::format(R"({{"kind":"when_exits","agent_id":"{}"}})", kId).c_str(), "missing field `session_id`"},
      {R"({"kind":4})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
  });
}

TEST(ScheduledSendDraft, DefaultsDifferFromTheSend) {
  // Two elements are enough for a draft; the delay and both flags fall back to their defaults, and
  // the flags default to true.
  ScheduledSendDraft d = read_ok<ScheduledSendDraft>(fmt::format(R"(["hi",{}])", kAt));
  EXPECT_TRUE(d.press_enter && d.wait_idle);
  EXPECT_EQ(d.delay_seconds, 0u);
  EXPECT_EQ(rec::to_json(d),
            fmt::format(R"({{"text":"hi","trigger":{},"delay_seconds":0,"press_enter":true,"wait_idle":true}})", kAt));
  // A default covers an absent key, not a null one. 4294967296 is 2^32, one more than a u32 holds.
  expect_cases<ScheduledSendDraft>({
      {fmt::format(R"({{"text":"t","trigger":{},"press_enter":null}})", kAt).c_str(),
       "invalid type: null, expected a boolean"},
      {fmt::format(R"({{"text":"t","trigger":{},"delay_seconds":4294967296}})", kAt).c_str(),
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"text":"t"})", "missing field `trigger`"},
  });
}

TEST(ScheduledSend, RequiredKeysAndLeftOutValues) {
  // Left without its closing brace so that each check below can append its own members;
  // press_enter is missing on purpose, because the stored send requires it where the draft fills
  // it in.
  const std::string send = fmt::format(R"({{"id":"{0}","target":{{"kind":"session","session_id":"{0}"}},"text":"t",)"
                                       R"("trigger":{1},"wait_idle":false,"state":"pending",)"
                                       R"("created_at":"2026-01-05T09:30:00Z","updated_at":"2026-01-05T09:30:00Z")",
                                       kId, kAt);
  EXPECT_EQ(refusal<ScheduledSend>(send + "}"), "missing field `press_enter`");
  ScheduledSend s = read_ok<ScheduledSend>(send + R"(,"press_enter":true})");
  const std::string written = rec::to_json(s);
  // These unset values are left out of the written object altogether, not written as null.
  for (const char* key : {"expires_at", "fire_at", "error"}) EXPECT_EQ(written.find(key), std::string::npos) << key;
  // The repeated key is refused as a duplicate before its value is looked at; otherwise "sent"
  // would be reported as an unknown state.
  EXPECT_EQ(refusal<ScheduledSend>(send + R"(,"press_enter":true,"state":"sent"})"), "duplicate field `state`");
  std::string sent = send + R"(,"press_enter":true})";
  // Nine characters are replaced: the seven letters of pending and both quotes.
  sent.replace(sent.find(R"("pending")"), 9, R"("sent")");
  EXPECT_EQ(refusal<ScheduledSend>(sent),
            "unknown variant `sent`, expected one of `pending`, `waiting`, `missed`, `expired`, `failed`");
  // Twelve elements fill positions 0 to 11, so the one missing is updated_at at position 12.
  EXPECT_EQ(refusal<ScheduledSend>(fmt::format(R"(["{0}",{{"kind":"session","session_id":"{0}"}},"t",{1},0,null,true,)"
                                               R"(false,"pending",null,null,"2026-01-05T09:30:00Z"])",
                                               kId, kAt)),
            "invalid length 12, expected struct ScheduledSend with 13 elements");
  // Position 4 is the defaulted delay and 5 is nullable, so both are passed over; reading stops at
  // 6, press_enter, which has no default in this record.
  EXPECT_EQ(refusal<ScheduledSend>(fmt::format(R"(["{0}",{{"kind":"session","session_id":"{0}"}},"t",{1}])", kId, kAt)),
            "invalid length 6, expected struct ScheduledSend with 13 elements");
}

TEST(ScheduleRecords, RoundTrip) {
  // Here too the names and the lines of the text file must match both ways, so a new record needs
  // both.
  expect_round_trips({
                         {"ScheduleTarget", rewrite<ScheduleTarget>},
                         {"ScheduleTrigger", rewrite<ScheduleTrigger>},
                         {"ScheduledSendDraft", rewrite<ScheduledSendDraft>},
                         {"ScheduledSend", rewrite<ScheduledSend>},
                     }, "protocol/schedule/round_trip.txt");
}

}  // namespace
}  // namespace wendro::recordtest
