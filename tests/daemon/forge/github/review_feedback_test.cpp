// New pull request feedback as entries: the skipped login in any case, the cursor strictly
// before, blank renders dropped, and the line comment's path and line suffix.

#include <gtest/gtest.h>

#include "daemon/forge/github/api/review_feedback.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {
namespace {

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

std::vector<std::string> texts(std::string_view list, std::optional<std::string> skip, std::optional<std::string> cursor,
                               const FeedbackRenderer& render = render_comment_body) {
  std::optional<Timestamp> since;
  if (cursor) since = *Timestamp::parse_rfc3339(*cursor);
  std::vector<FeedbackEntry> out;
  collect_new_forge_comments(parsed(list), "created_at", skip, since, out, render);
  std::vector<std::string> got;
  for (const auto& e : out) got.push_back(e.text);
  return got;
}

TEST(ReviewFeedback, CollectsNewCommentsNotByTheSkippedLogin) {
  const std::string list = R"([
    {"user":{"login":"Wendro-Bot"},"created_at":"2026-05-01T10:00:01Z","body":"mine"},
    {"user":{"login":"ann"},"created_at":"2026-05-01T10:00:00Z","body":"at the cursor"},
    {"user":{"login":"ann"},"created_at":"2026-05-01T10:00:00.000000001Z","body":"  a nanosecond later  "},
    {"user":{"login":"bob"},"created_at":"2026-05-01T11:00:00Z","body":"   "},
    {"user":{"login":"bob"},"created_at":"not a time","body":"unparsable"},
    {"user":{"login":"bob"},"body":"no time"},
    {"created_at":"2026-05-01T12:00:00Z","body":"nobody"}
  ])";
  EXPECT_EQ(texts(list, "wendro-bot", "2026-05-01T10:00:00Z"),
            (std::vector<std::string>{"ann: a nanosecond later", ": nobody"}));
  EXPECT_EQ(texts(list, std::nullopt, std::nullopt).size(), 4u) << "without a skip or a cursor";
  EXPECT_TRUE(texts(R"({"user":{"login":"ann"}})", std::nullopt, std::nullopt).empty()) << "not an array";
}

TEST(ReviewFeedback, ALineCommentNamesItsPathAndLine) {
  struct Case {
    const char* element;
    const char* rendered;
  };
  const Case cases[] = {
      {R"({"path":"src/a.cpp","line":12,"original_line":3,"body":" fix "})", "src/a.cpp:12: fix"},
      {R"({"path":"src/a.cpp","original_line":7,"body":"x"})", "src/a.cpp:7: x"},
      {R"({"path":"src/a.cpp","line":null,"original_line":7,"body":"x"})", "src/a.cpp: x"},
      {R"({"path":"src/a.cpp","line":"12","body":"x"})", "src/a.cpp: x"},
      {R"({"line":4,"body":"x"})", "?:4: x"},
      {R"({"path":"b.txt","line":1})", "b.txt:1: "},
  };
  for (const auto& c : cases) EXPECT_EQ(render_review_comment(parsed(c.element)), c.rendered) << c.element;
  // An empty body still renders its path, so the comment is collected.
  EXPECT_EQ(texts(R"([{"user":{"login":"ann"},"created_at":"2026-05-01T10:00:00Z","path":"b.txt","body":""}])", std::nullopt,
                  std::nullopt, render_review_comment),
            std::vector<std::string>{"ann: b.txt: "});
}

}  // namespace
}  // namespace wendro::forge
