// The assistant's argument readers: the report listing filter, identifier arguments, the
// performance recorder's action word and the part of a recording the assistant reads.

#include <gtest/gtest.h>

#include "client/mcp/assistant/diagnostics.hpp"
#include "client/mcp/assistant/report_history.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {
namespace {

// The text must be valid JSON, as the result is dereferenced unchecked.
json::Value args(std::string_view text) { return *json::parse(text); }

TEST(ReportFilterFromArgs, ReadsEachArgumentAndIgnoresTheWrongKinds) {
  // The nanoseconds are not zero, so a filter that dropped the part below a second would fail the
  // comparison.
  const Timestamp now(1'800'000'000, 250);
  // Takes off whole hours only: 2 hours are 7200 seconds, which gives 1799992800 with the 250
  // nanoseconds kept.
  const auto hours_before = [&](std::int64_t h) { return Timestamp(now.seconds() - h * 3600, now.nanos()); };
  // An argument of the wrong kind is ignored without an error. since_hours must be a whole number
  // from zero up: 0 means now, while 1.5 and -3 set no limit. Large values are cut to 8760 hours,
  // which is 365 days, so 100000 gives the same start as 8760.
  const struct {
    const char* args;
    std::vector<ReportLevel> levels;
    std::optional<Timestamp> since;
    std::optional<std::string> query, tag;
    bool unread_only, archived;
  } cases[] = {
      {R"({})", {}, std::nullopt, std::nullopt, std::nullopt, false, false},
      {R"({"levels": ["error", "info"], "since_hours": 2, "query": " disk ", "tag": "ci", "unread_only": true, "archived": true})",
       {ReportLevel::Error, ReportLevel::Info}, hours_before(2), "disk", "ci", true, true},
      // A single level as a string, blank texts and a string true are no filter.
      {R"({"levels": "error", "query": "   ", "tag": "", "unread_only": "true", "archived": "yes"})", {}, std::nullopt,
       std::nullopt, std::nullopt, false, false},
      {R"({"levels": [], "since_hours": 100000})", {}, hours_before(8760), std::nullopt, std::nullopt, false, false},
      {R"({"since_hours": 0})", {}, now, std::nullopt, std::nullopt, false, false},
      {R"({"since_hours": 1.5})", {}, std::nullopt, std::nullopt, std::nullopt, false, false},
      {R"({"since_hours": -3})", {}, std::nullopt, std::nullopt, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto filter = report_filter_from_args(args(c.args), now);
    ASSERT_TRUE(filter) << filter.error().to_string();
    EXPECT_EQ(filter->levels, c.levels);
    EXPECT_EQ(filter->since, c.since);
    EXPECT_EQ(filter->query, c.query);
    EXPECT_EQ(filter->tag, c.tag);
    EXPECT_EQ(filter->unread_only, c.unread_only);
    EXPECT_EQ(filter->archived, c.archived);
  }
  // Inside a levels array the reader is strict: one bad item fails the whole call, even beside a
  // valid "info". Level names are case-sensitive.
  for (const char* bad : {R"({"levels": ["Error"]})", R"({"levels": ["info", 3]})", R"({"levels": [null]})"}) {
    auto refused = report_filter_from_args(args(bad), now);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().to_string(), "levels must be info, success, warning or error");
  }
}

TEST(UuidArgument, TrimmedStandardFormsOrTheMessages) {
  const Uuid id = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  // Upper case, outer spaces, missing hyphens, braces and the urn:uuid: prefix all lead to the
  // same id.
  for (const char* given : {R"({"id": " 67E55044-10B1-426F-9247-BB680E5FE0C8 "})", R"({"id": "67e5504410b1426f9247bb680e5fe0c8"})",
                            R"({"id": "{67e55044-10b1-426f-9247-bb680e5fe0c8}"})",
                            R"({"id": "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})"}) {
    auto read = uuid_argument(args(given), "id");
    ASSERT_TRUE(read) << given << ": " << read.error().to_string();
    EXPECT_EQ(*read, id) << given;
  }
  // Blank text and a value that is not a string count as missing, so they get the "required"
  // message and not the one about the form.
  for (const char* missing : {R"({})", R"({"id": ""})", R"({"id": "  "})", R"({"id": 7})"})
    EXPECT_EQ(uuid_argument(args(missing), "id").error().to_string(), "id is required") << missing;
  auto bad = uuid_argument(args(R"({"id": "67e55044"})"), "id");
  ASSERT_FALSE(bad);
  // Text that is there but does not parse gets the argument's own message outermost, with the
  // parser's error kept beneath it.
  EXPECT_EQ(bad.error().chain().front(), "id must be a UUID");
  EXPECT_GT(bad.error().chain().size(), 1u) << "the parser's reason is the cause";
}

TEST(PerfRecorder, ActionWordsAndTheReportView) {
  EXPECT_EQ(parse_perf_action("start"), AppPerfAction::Start);
  EXPECT_EQ(parse_perf_action("stop"), AppPerfAction::Stop);
  EXPECT_EQ(parse_perf_action("status"), AppPerfAction::Status);
  EXPECT_EQ(parse_perf_action("report"), AppPerfAction::Report);
  // The action word is neither trimmed nor folded to lower case. The message repeats it as given,
  // so for an empty word it ends right after "not ".
  for (const char* word : {"Stop", " stop", ""})
    EXPECT_EQ(parse_perf_action(word).error().to_string(), fmt::format("action must be start, stop, status or report, not {}", word));
  // With a summary or hotspots present the view keeps those and drops the frames. Presence decides
  // and not content: an empty hotspots list and a summary that is a plain number stay. A report
  // with neither member, or one that is not an object, comes back whole, so the assistant still
  // gets something to read.
  const struct {
    const char* report;
    const char* view;
  } views[] = {
      {R"({"summary": {"fps": 60}, "frames": [1, 2]})", R"({"summary":{"fps":60}})"},
      {R"({"frames": [1], "hotspots": [], "summary": 1})", R"({"hotspots":[],"summary":1})"},
      {R"({"frames": [1]})", R"({"frames":[1]})"},
      {R"([1, 2])", R"([1,2])"},
  };
  for (const auto& v : views) EXPECT_EQ(json::to_compact(perf_report_view(args(v.report))), v.view) << v.report;
}

}  // namespace
}  // namespace wendro::client::mcp
