// The rules posted and edited reports pass: titles, bodies, tags, attachment names and types.

#include <gtest/gtest.h>

#include "daemon/reports/limits.hpp"

namespace wendro::daemon::reports {
namespace {

TEST(ReportLimits, Titles) {
  EXPECT_EQ(normalize_report_title("   \t").error().message(), "report title must not be empty");
  EXPECT_EQ(*normalize_report_title("  nightly run \n"), "nightly run");
  // Characters, not bytes: 250 two-byte letters keep 200 letters.
  std::string long_title;
  for (int i = 0; i < 250; ++i) long_title += "é";
  // The leading space is trimmed before letters are counted, so 200 letters of two bytes each
  // remain: 400 bytes.
  EXPECT_EQ(normalize_report_title(" " + long_title).value().size(), 400u);
}

TEST(ReportLimits, BodyAtAndOverTheLimit) {
  // The limit is inclusive and counts bytes. One byte more is refused, where a long title is cut
  // instead.
  EXPECT_TRUE(check_report_body(std::string(262144, 'x')));
  EXPECT_EQ(check_report_body(std::string(262145, 'x')).error().message(),
            "report body is 262145 bytes; the limit is 262144 bytes");
}

TEST(ReportLimits, Tags) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Build   Failed ", "build-failed"},
      {"a , b", "a--b"},
      {",", ""},
      {"one\ttwo\nthree", "one-two-three"},
      {std::string(40, 'a'), std::string(32, 'a')},
      {std::string(20, 'b') + std::string(30, ','), std::string(20, 'b')},
      {"ÉTÉ", "été"},
  };
  // A run of whitespace becomes one dash and commas vanish, so "a , b" keeps a dash from each side
  // of its comma. Commas go before the cut to 32, and lowercasing reaches beyond ASCII.
  for (const auto& c : cases) EXPECT_EQ(normalize_report_tag(c.in), c.out) << c.in;
  // Duplicates are found after normalizing, and a tag left empty is dropped without an error.
  EXPECT_EQ(normalize_report_tags({"Ops", "ops", " OPS ", ","}), std::vector<std::string>{"ops"});
  std::vector<std::string> twelve{"a", "b", "c", "d", "e", "f", "g", "h", "i", "J", " j", "j "};
  // The last three entries all become "j", so twelve inputs give nine other tags plus one, exactly
  // the limit.
  EXPECT_EQ(check_report_tags(twelve).value().size(), 10u);
  twelve.back() = "k";
  twelve[10] = "l";
  // Now all twelve differ, and the list is refused rather than shortened to ten.
  EXPECT_EQ(check_report_tags(twelve).error().message(), "a report holds at most 10 tags");
  EXPECT_TRUE(check_report_tags({}).value().empty());
}

TEST(ReportLimits, AttachmentNamesNeverClimbOut) {
  // Only the part after the last slash or backslash is kept, then leading dots and control bytes
  // are removed.
  EXPECT_EQ(*clean_attachment_name("../docs/.hidden notes.txt"), "hidden notes.txt");
  EXPECT_EQ(*clean_attachment_name("C:\\Users\\x\\..\\log\x01.txt"), "log.txt");
  EXPECT_EQ(clean_attachment_name(std::string(150, 'n')).value().size(), 120u);
  // Nothing is left of these names; "dir/" does not fall back to "dir".
  for (const char* empty : {"///", "..", " . ", "dir/"})
    EXPECT_EQ(clean_attachment_name(empty).error().message(), "attachment name must not be empty") << empty;
}

TEST(ReportLimits, MediaTypes) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {" Text/Plain ", "text/plain"},
      {"image/svg+xml", "image/svg+xml"},
      {"text", "application/octet-stream"},
      {"text/", "application/octet-stream"},
      {"/plain", "application/octet-stream"},
      {"text/pl ain", "application/octet-stream"},
      {"text/plain; charset=utf-8", "application/octet-stream"},
      {"a/b/c", "application/octet-stream"},
  };
  // Parameters are not stripped: a charset suffix turns the whole type into the generic one.
  for (const auto& c : cases) EXPECT_EQ(normalize_attachment_mime(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace wendro::daemon::reports
