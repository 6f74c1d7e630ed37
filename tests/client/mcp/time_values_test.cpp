// The time tools' readers of times and ranges in a zone with clock changes, their argument
// rules, and the answers' totals, as tables.

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "client/mcp/time/values.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp::time_tools {
namespace {

// Feeds short time texts and JSON arguments to the time tools' readers and compares the resulting
// instants, values or exact error texts with fixed ones. Cases that depend on local time run under
// a fixture that sets the process's time zone and puts it back; the others write their offsets out
// and need no zone. The two small parsers here dereference their results unchecked, so the
// literals given to them must be valid. The last test goes on from arguments to a whole answer
// built from a snapshot of entries.
Timestamp at(const char* text) { return *Timestamp::parse_rfc3339(text); }
json::Value args(const char* text) { return *json::parse(text); }

// Central European time: 2026-03-29 02:00 is skipped, 2026-10-25 02:00-03:00 comes twice.
class InPrague : public ::testing::Test {
 protected:
  // The old value is copied into a string before setenv, which may invalidate the pointer getenv
  // returned. The C library keeps its own copy of the zone rules, so tzset must follow the change.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
  }
  // A TZ that was not set before is removed rather than set to empty, because an empty TZ is not
  // the same as none. Without the restore, later tests in this process would run in Prague time.
  void TearDown() override {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(InPrague, TimesAreReadInTheMachinesZone) {
  // Texts without an offset take the one in force on that date: 09:00 is 08:00Z in November
  // (+01:00), while 09:00:30 is 07:00:30Z in July (+02:00). In the repeated hour, 02:30 is read at
  // +02:00 and gives 00:30Z; the second pass would give 01:30Z. A bare date is refused here,
  // though a range accepts one.
  const struct {
    const char* text;
    const char* instant;  // none: the error below
    const char* error;
  } cases[] = {
      {"2026-11-09T09:00:00+01:00", "2026-11-09T08:00:00Z", nullptr},
      {"2026-11-09 09:00", "2026-11-09T08:00:00Z", nullptr},
      {"2026-07-01T09:00:30", "2026-07-01T07:00:30Z", nullptr},
      {"2026-10-25 02:30", "2026-10-25T00:30:00Z", nullptr},  // the earlier of the two
      {"2026-03-29 02:30", nullptr, "2026-03-29 02:30:00 does not exist in this machine's time zone"},
      {"2026-11-09T09:00:00.5", nullptr, "'2026-11-09T09:00:00.5' is not a time; use RFC 3339 such as 2026-11-09T09:00:00+01:00"},
      {"2026-11-09", nullptr, "'2026-11-09' is not a time; use RFC 3339 such as 2026-11-09T09:00:00+01:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_time_text(c.text);
    if (c.instant) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->to_rfc3339(), c.instant);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST_F(InPrague, RangesCoverWholeDaysAndHaveLimits) {
  const Timestamp now = at("2026-11-20T12:00:00Z");
  // A date as from means its local midnight and a date as to includes that whole day, so equal
  // dates span 24 hours here: 2026-11-03 00:00+01:00 is 23:00Z the day before. The blanks around
  // the second date are ignored.
  auto day = resolve_time_range(args(R"({"from":"2026-11-03","to":" 2026-11-03 "})"), now);
  ASSERT_TRUE(day);
  EXPECT_EQ(day->from, at("2026-11-02T23:00:00Z"));
  EXPECT_EQ(day->to, at("2026-11-03T23:00:00Z"));
  // The day after the given one falls in the next year, and its local midnight is still 23:00Z on
  // 31 December. With from left out, the range starts 604800 seconds (seven days) before its own
  // end, not before now.
  auto year_end = resolve_time_range(args(R"({"to":"2026-12-31"})"), now);
  ASSERT_TRUE(year_end);
  EXPECT_EQ(year_end->to, at("2026-12-31T23:00:00Z"));
  EXPECT_EQ(year_end->to.seconds() - year_end->from.seconds(), 604800);
  // A to that is not a string counts as left out, so the range ends at now instead of failing.
  auto none = resolve_time_range(args(R"({"to":5})"), now);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->to, now);
  // An empty range is refused as well as a reversed one. From 2025-11-03 to 2026-11-04 is 365 + 1
  // = 366 days, so one second more goes over the limit, while the exact length passes below. A
  // text that cannot be read is reported behind the name of its argument.
  const struct {
    const char* args;
    const char* error;
  } refused[] = {
      {R"({"from":"2026-11-03T00:00:00Z","to":"2026-11-03T00:00:00Z"})", "to must be after from"},
      {R"({"from":"2025-11-03T00:00:00Z","to":"2026-11-04T00:00:01Z"})", "the range is longer than 366 days; list it in parts"},
      {R"({"to":"soon"})", "to: 'soon' is not a time; use RFC 3339 such as 2026-11-09T09:00:00+01:00"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.args);
    auto got = resolve_time_range(args(r.args), now);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), r.error);
  }
  EXPECT_TRUE(resolve_time_range(args(R"({"from":"2025-11-03T00:00:00Z","to":"2026-11-04T00:00:00Z"})"), now)) << "366 days";
}

TEST(TimeToolArgs, EntryTimes) {
  const Timestamp start = at("2026-11-09T09:00:00Z"), end = at("2026-11-09T10:00:00Z");
  // Zero and 10081 fail on the limits, but 30.0 and -5 fail earlier, as not being whole numbers.
  // The longest duration, 10080 minutes, is seven days and ends on 16 November. In the updates, a
  // new start of 11:00 meets the stored end of 10:00 and is refused, 45 minutes count from the
  // stored 09:00 and replace that end, and an end equal to the start is allowed.
  const struct {
    const char* args;
    bool update;
    const char* end;  // "running": none; none: the error
    const char* error;
  } cases[] = {
      {R"({"start":"2026-11-09T09:00:00Z"})", false, nullptr, "pass end or duration_minutes"},
      {R"({"start":"2026-11-09T09:00:00Z","duration_minutes":0})", false, nullptr, "duration_minutes must be between 1 and 10080"},
      {R"({"start":"2026-11-09T09:00:00Z","duration_minutes":10081})", false, nullptr, "duration_minutes must be between 1 and 10080"},
      {R"({"start":"2026-11-09T09:00:00Z","duration_minutes":30.0})", false, nullptr, "duration_minutes must be a whole number of minutes"},
      {R"({"start":"2026-11-09T09:00:00Z","duration_minutes":-5})", false, nullptr, "duration_minutes must be a whole number of minutes"},
      {R"({"start":"2026-11-09T09:00:00Z","end":"2026-11-09T09:30:00Z","duration_minutes":30})", false, nullptr,
       "pass end or duration_minutes, not both"},
      {R"({"start":"2026-11-09T11:00:00Z"})", true, nullptr, "the entry would end before it starts"},
      {R"({"start":7})", true, nullptr, "start must be a string"},
      {R"({"duration_minutes":45})", true, "2026-11-09T09:45:00Z", nullptr},
      {R"({"start":"2026-11-09T09:00:00Z","duration_minutes":10080})", false, "2026-11-16T09:00:00Z", nullptr},
      {R"({"end":"2026-11-09T09:00:00Z"})", true, "2026-11-09T09:00:00Z", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Only an update has stored times to fall back on; a new entry gets none, which is why a lone
    // start fails there.
    auto got = c.update ? resolve_entry_times(args(c.args), start, end, true) : resolve_entry_times(args(c.args), std::nullopt, std::nullopt, false);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      ASSERT_TRUE(got->second);
      EXPECT_EQ(got->second->to_rfc3339(), c.end);
    }
  }
  // A running entry stays running when only its start changes.
  auto running = resolve_entry_times(args(R"({"start":"2026-11-09T08:00:00Z"})"), start, std::nullopt, true);
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->second);
}

TEST(TimeToolArgs, TagsColoursAndProjects) {
  EXPECT_EQ(time_tags_arg(args(R"({"tags":[" a ","",  "a"]})")).value(), (std::vector<std::string>{" a ", "", "a"}));
  // The elements are numbers, yet the count is what gets reported: the limit of 20 is checked
  // before the kinds.
  EXPECT_EQ(time_tags_arg(args(R"({"tags":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21]})")).error().message(), "at most 20 tags");
  EXPECT_EQ(time_tags_arg(args(R"({"tags":["a",1]})")).error().message(), "tags must be an array of strings");
  // Blanks around the colour are dropped but its letter case is kept.
  EXPECT_EQ(time_color_arg(args(R"({"color":" #4F46E5 "})")).value(), "#4F46E5");
  EXPECT_FALSE(time_color_arg(args(R"({"color":5})")).value()) << "a number is no colour given";
  EXPECT_EQ(time_color_arg(args(R"({"color":"#4f46g5"})")).error().message(), "color must be a hex color such as #4f46e5");

  auto project = [](const char* id, const char* name, bool archived) {
    return TimeProject{.id = *Uuid::parse(id), .name = name, .color = "#000000", .client = std::nullopt, .archived = archived,
                       .removed = false, .created_at = {}, .updated_at = {}};
  };
  // The first two names differ only in case, so a lookup that ignores case finds both and must
  // refuse to choose. The archived one cannot be found by name, only by its id.
  Snapshot s{.projects = {project("11111111-0000-4000-8000-000000000001", "Docs", false),
                          project("11111111-0000-4000-8000-000000000002", "DOCS", false),
                          project("11111111-0000-4000-8000-000000000003", "Old", true)},
             .entries = {}};
  EXPECT_EQ(resolve_time_project(s, "docs").error().message(),
            "2 time projects are named 'docs'; pass the id instead: 11111111-0000-4000-8000-000000000001, "
            "11111111-0000-4000-8000-000000000002");
  EXPECT_EQ(resolve_time_project(s, "old").error().message(), "no time project named 'old'; wendro_timer_status lists them");
  EXPECT_EQ(resolve_time_project(s, "11111111-0000-4000-8000-000000000003")->name, "Old") << "an archived project by its id";
}

TEST(TimeToolAnswers, TotalsCountOnlyWhatLiesInside) {
  auto entry = [](const char* start, std::optional<const char*> end, std::optional<std::string> account) {
    TimeEntry e{.id = Uuid::v4(), .description = "", .project_id = std::nullopt, .tags = {}, .start = at(start), .end = std::nullopt,
                .owner = std::nullopt, .links = {}, .source = std::nullopt, .removed = false, .created_at = {}, .updated_at = at(start)};
    if (end) e.end = at(*end);
    if (account) e.owner = ClientIdentity{.device = std::nullopt, .account = account, .user = std::nullopt, .team_shared = false};
    return e;
  };
  // The first entry lasts 120 minutes, 60 of them before the range starts; the second has run for
  // 60 minutes at the now used below. The third lies wholly inside the range but belongs to
  // another account, so it is in neither the list nor the total.
  Snapshot s{.projects = {}, .entries = {entry("2026-11-08T23:00:00Z", "2026-11-09T01:00:00Z", "me"),
                                         entry("2026-11-09T10:00:00Z", std::nullopt, "me"),
                                         entry("2026-11-09T09:00:00Z", "2026-11-09T12:00:00Z", "other")}};
  EXPECT_EQ(current_time_identity(s)->account, "me") << "the running entry's owner";
  const Timestamp now = at("2026-11-09T11:00:00Z");
  json::Value doc = time_entries_result(s, current_time_identity(s), Range{at("2026-11-09T00:00:00Z"), at("2026-11-10T00:00:00Z")}, now);
  EXPECT_EQ(doc.find("total_minutes")->as_unsigned(), 60u + 60u) << "the hour after midnight and the running hour";
  ASSERT_EQ(doc.find("entries")->as_array().size(), 2u);
  EXPECT_EQ(doc.find("entries")->as_array()[0].find("minutes")->as_unsigned(), 120u) << "its own minutes stay whole";
}

}  // namespace
}  // namespace wendro::client::mcp::time_tools
