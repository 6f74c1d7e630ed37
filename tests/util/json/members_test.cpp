/*
 * Checks helpers that take optional strings, a message value and lists of texts out of parsed
 * JSON, where an unsuitable shape gives an empty result and not an error.
 */
#include "util/json/members.hpp"

#include <gtest/gtest.h>

#include "util/json/parser.hpp"

namespace wendro::json {
namespace {

TEST(JsonMembers, StringFieldOnlyFromAnObjectsStringMember) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"task_id":" t1 "})", " t1 "},
      {R"({"task_id":""})", ""},
      {R"({"task_id":5})", std::nullopt},
      {R"({"task_id":null})", std::nullopt},
      {R"({"task_id":["x"]})", std::nullopt},
      {R"({"Task_id":"x"})", std::nullopt},
      {R"(["task_id","x"])", std::nullopt},
      {R"("task_id")", std::nullopt},
  };
  for (auto [text, want] : cases) {
    EXPECT_EQ(json_string_field(*parse(text), "task_id"), want) << text;
    // The text form takes the same member, but an empty one reads as none.
    EXPECT_EQ(json_text_field(*parse(text), "task_id"), want == "" ? std::nullopt : want) << text;
  }
}

TEST(JsonMembers, MessageFieldOfAnyKind) {
  EXPECT_EQ(json_message_field(*parse(R"({"message":{"a":[1]}})")), *parse(R"({"a":[1]})"));
  // A null message is present and comes back as a null value, while nullopt means that the top
  // level is no object or has no such member.
  EXPECT_EQ(json_message_field(*parse(R"({"message":null})")), Value());
  EXPECT_EQ(json_message_field(*parse(R"({"text":"x"})")), std::nullopt);
  EXPECT_EQ(json_message_field(*parse(R"([{"message":1}])")), std::nullopt);
}

TEST(JsonMembers, TextListsInNameThenElementOrder) {
  using Texts = std::vector<std::string>;
  const std::vector<std::string_view> names = {"summary", "content"};
  // Elements that are not strings are skipped, and so is a member that is a plain string and not a
  // list. The order of names decides, so summary comes first even where content precedes it in the
  // text.
  EXPECT_EQ(read_text_lists(*parse(R"({"summary":["a",2,"b"],"content":"c"})"), names), (Texts{"a", "b"}));
  EXPECT_EQ(read_text_lists(*parse(R"({"content":["c"],"summary":["a"]})"), names), (Texts{"a", "c"}));
  EXPECT_EQ(read_text_lists(*parse(R"({"summary":null})"), names), Texts{});
  EXPECT_EQ(read_text_lists(*parse(R"(["a"])"), names), Texts{});
}

}  // namespace
}  // namespace wendro::json
