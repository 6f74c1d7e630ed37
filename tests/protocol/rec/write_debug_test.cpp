// Writing (omission rules, key order, floats, escapes, timestamps) and the debug forms.

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "protocol/rec/format.hpp"

namespace wendro::rectest {
namespace {

TEST(Writing, OmissionRules) {
  Written w;
  EXPECT_EQ(rec::to_json(w), R"({"always":null,"ratio":0.0,"new":"","token":"","maybe_token":null})");
  w.always = "a";
  w.absent = "b";
  w.empty = {"c"};
  w.falsy = true;
  w.deflt = 8;
  w.patch = rec::Patch<std::uint32_t>::clear();
  w.ratio = 1e16;
  w.new_ = "n";
  EXPECT_EQ(rec::to_json(w),
            R"({"always":"a","absent":"b","empty":["c"],"falsy":true,"deflt":8,"patch":null,"ratio":1e+16,)"
            R"("new":"n","token":"","maybe_token":null})");
  w.patch = rec::Patch<std::uint32_t>::of(2);
  w.ratio = std::numeric_limits<double>::infinity();  // not a JSON number: written null
  const std::string text = rec::to_json(w);
  EXPECT_NE(text.find(R"("patch":2,"ratio":null,)"), std::string::npos) << text;
}

TEST(Writing, FloatsEscapesAndTimestampsThroughRecords) {
  struct Case {
    double ratio;
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {0.1, "a\"b\\c\n", R"("ratio":0.1,"new":"a\"b\\c\n")"},
      {1.5e-7, "\x01", R"("ratio":1.5e-7,"new":"\u0001")"},
      {100.0, "\xc3\xa9", "\"ratio\":100.0,\"new\":\"\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    Written w;
    w.ratio = c.ratio;
    w.new_ = c.text;
    const std::string text = rec::to_json(w);
    EXPECT_NE(text.find(c.written), std::string::npos) << text;
  }
  Kinds k;
  k.at = Timestamp(1700000000, 120000000);
  const std::string text = rec::to_json(k);
  EXPECT_NE(text.find(R"("at":"2023-11-14T22:13:20.120Z")"), std::string::npos) << text;
}

TEST(Writing, PathThatIsNotUtf8HasNoJsonForm) {
  Kinds k;
  k.path = std::filesystem::path("/srv/\xff");
  const std::string text = rec::to_json(k);
  EXPECT_NE(text.find(R"("path":null,)"), std::string::npos) << text;  // still JSON
  EXPECT_TRUE(json::parse(text)) << text;
  auto checked = rec::try_to_json(k);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_TRUE(rec::to_value(k).is_object());
  EXPECT_NE(rec::debug(k).find("path: \"/srv/"), std::string::npos);
  k.path = std::filesystem::path("/srv/caf\xc3\xa9");
  checked = rec::try_to_json(k);
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(*checked, rec::to_json(k));
}

TEST(Writing, ValueCanonicalAndPrettyForms) {
  Hello h;
  h.meta.label = "x";
  EXPECT_EQ(rec::to_canonical(h), R"({"label":"x","node_id":"00000000-0000-0000-0000-000000000000"})");
  EXPECT_EQ(rec::to_pretty(h), "{\n  \"node_id\": \"00000000-0000-0000-0000-000000000000\",\n  \"label\": \"x\"\n}");
  const json::Value v = rec::to_value(h);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.as_object().size(), 2u);  // a left-out key is not inserted
  EXPECT_EQ(v.find("port"), nullptr);
}

TEST(Debug, CompactAndExpandedForms) {
  Written w;
  w.always = "a\nb";
  w.empty = {"x", "y"};
  w.token = "hunter2";
  w.maybe_token = "s";
  EXPECT_EQ(rec::debug(w),
            R"(Written { always: Some("a\nb"), absent: None, empty: ["x", "y"], falsy: false, deflt: 7, )"
            R"(patch: None, ratio: 0.0, new: "", token: <redacted>, maybe_token: Some(<redacted>) })");
  w.maybe_token.reset();
  w.patch = rec::Patch<std::uint32_t>::clear();
  EXPECT_NE(rec::debug(w).find("patch: Some(None), ratio"), std::string::npos);
  EXPECT_NE(rec::debug(w).find("maybe_token: None"), std::string::npos);
  w.patch = rec::Patch<std::uint32_t>::of(5);
  EXPECT_NE(rec::debug(w).find("patch: Some(Some(5)), ratio"), std::string::npos);

  Reply r;
  r.id = 3;
  r.result.v = Outcome::Done{"ok"};
  EXPECT_EQ(fmt::format("{}", rec::dbg(r)), R"(Reply { id: 3, result: Done { text: "ok" } })");
  EXPECT_EQ(fmt::format("{:#}", rec::dbg(r)),
            "Reply {\n    id: 3,\n    result: Done {\n        text: \"ok\",\n    },\n}");
  r.result.v = Outcome::Failed{};
  EXPECT_EQ(rec::debug(r), "Reply { id: 3, result: Failed }");

  Kinds k;
  k.maybe = 4;
  k.by_colour = {{Colour::DarkBlue, 1}};
  k.bytes.bytes = {0, 255};
  const std::string text = rec::debug(k);
  EXPECT_NE(text.find("maybe: Some(4)"), std::string::npos) << text;
  EXPECT_NE(text.find("by_colour: {DarkBlue: 1}"), std::string::npos) << text;
  EXPECT_NE(text.find("bytes: [0, 255]"), std::string::npos) << text;
  EXPECT_NE(text.find("id: 00000000-0000-0000-0000-000000000000"), std::string::npos) << text;
  EXPECT_NE(text.find("at: 1970-01-01T00:00:00Z"), std::string::npos) << text;
  EXPECT_EQ(rec::debug(Nothing{}), "Nothing");
  EXPECT_EQ(rec::debug(std::vector<std::uint32_t>{}, true), "[]");
  EXPECT_EQ(rec::debug(std::optional<std::vector<std::uint32_t>>{{1, 2}}, true), "Some(\n    [\n        1,\n        2,\n    ],\n)");
}

}  // namespace
}  // namespace wendro::rectest
