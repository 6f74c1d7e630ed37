// A report as the text block an agent reads.

#include "protocol/report/agent_text.hpp"

#include <gtest/gtest.h>

namespace wendro {
namespace {

// Checks the exact text report_agent_text builds from a report: header lines first, then the
// trimmed body, shortened past a fixed length. Each test starts from the fixed report built here
// and changes only the fields it is about, so a header line it does not set comes from these
// values. Whole strings are compared, so line order and blank lines count too.
Report sample() {
  Report r;
  r.id = Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427").value();
  r.title = "Nightly build broke";
  r.level = ReportLevel::Error;
  r.created_at = Timestamp(1741064767, 0);  // 2025-03-04T05:06:07Z
  return r;
}

TEST(ReportAgentText, HeaderLines) {
  Report r = sample();
  r.task_name = "Nightly";
  r.tags = {"build", "ci"};
  // Only the outer whitespace goes; the line break and the two spaces before "See" are inside the
  // body and stay.
  r.body = "  \n Step 3 failed.\n  See the log. \n";
  EXPECT_EQ(report_agent_text(r),
            "---\nNew report: Nightly build broke\nLevel: Error\nTask: Nightly\nPosted: 2025-03-04T05:06:07Z\n"
            "Tags: #build #ci\nReport ID: 1b4e28ba-2fa1-11d2-883f-0016d3cca427\n\nStep 3 failed.\n  See the log.");
  // No tags, an empty task name and a blank body leave their lines out; a fraction shows.
  r.task_name = "";
  r.tags.clear();
  r.body = " \t\n";
  r.level = ReportLevel::Success;
  r.created_at = Timestamp(1741064767, 250000000);
  EXPECT_EQ(report_agent_text(r),
            "---\nNew report: Nightly build broke\nLevel: Success\nPosted: 2025-03-04T05:06:07.250Z\n"
            "Report ID: 1b4e28ba-2fa1-11d2-883f-0016d3cca427");
}

TEST(ReportAgentText, BodyCutAt24000Utf16Units) {
  const std::string notice =
      "\n\n(Body cut at 24000 characters. The full report is in the Wendro Reports feed under the ID above.)";
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    const char* what;
    std::string body;
    std::string kept;
    bool cut;
  };
  // The bound counts UTF-16 units, not bytes or characters. With 23999 letters the emoji would
  // take units 24000 and 24001, so the whole pair is dropped and 23999 units remain; with 23998 it
  // ends exactly on the bound and nothing is cut.
  const Case cases[] = {
      {"exactly the bound", std::string(24000, 'a'), std::string(24000, 'a'), false},
      {"one more", std::string(24001, 'a'), std::string(24000, 'a'), true},
      {"a pair across the bound", std::string(23999, 'a') + emoji, std::string(23999, 'a'), true},
      {"a pair that fits", std::string(23998, 'a') + emoji, std::string(23998, 'a') + emoji, false},
  };
  for (const auto& c : cases) {
    Report r = sample();
    r.body = c.body;
    const std::string text = report_agent_text(r);
    const std::string head = "Report ID: 1b4e28ba-2fa1-11d2-883f-0016d3cca427\n\n";
    const auto at = text.find(head);
    ASSERT_NE(at, std::string::npos) << c.what;
    EXPECT_EQ(text.substr(at + head.size()), c.kept + (c.cut ? notice : "")) << c.what;
  }
}

}  // namespace
}  // namespace wendro
