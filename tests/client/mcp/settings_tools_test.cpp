// The app settings tools: their argument readers, the texts they print, and what they send to a
// scripted daemon.

#include <gtest/gtest.h>

#include "client/mcp/tools/settings.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp {
namespace {

// Checks how the argument readers turn JSON into a settings key and a stored text, and how saved
// settings are printed, one by one or as a list. Both tests call the functions directly on values
// built in place. This helper dereferences the parse, so each case must be valid JSON.
json::Value args(std::string_view text) { return *json::parse(text); }

TEST(SettingsArgs, KeysAndValues) {
  // The key is trimmed first, then gets the prefix unless it already starts with it.
  EXPECT_EQ(*settings_key_arg(args(R"({"key": "  session-appearance "})")), "wendro-session-appearance");
  EXPECT_EQ(*settings_key_arg(args(R"({"key": "wendro-theme"})")), "wendro-theme");
  EXPECT_EQ(*settings_key_arg(args(R"({"key": "WENDRO-theme"})")), "wendro-WENDRO-theme");  // the prefix is case-sensitive
  for (const char* bad : {R"({})", R"({"key": " "})", R"({"key": 3})", R"({"key": null})"})
    EXPECT_EQ(settings_key_arg(args(bad)).error().to_string(), "key is required") << bad;
  struct Case {
    const char* in;
    const char* out;
  } values[] = {{R"({"value": " dark "})", " dark "}, {R"({"value": 3})", "3"}, {R"({"value": {"a": 1}})", R"({"a":1})"},
                {R"({"value": ""})", ""}, {R"({"value": [true, null]})", "[true,null]"}};
  // A string is passed on exactly, with its spaces and even when empty; other JSON is written in
  // compact form. Only null is refused.
  for (const auto& c : values) EXPECT_EQ(*settings_value_arg(args(c.in)), c.out) << c.in;
  EXPECT_EQ(settings_value_arg(args(R"({"value": null})")).error().to_string(),
            "value is required (use wendro_settings_unset to remove a setting)");
}

TEST(SettingsText, ListAndGet) {
  EXPECT_EQ(settings_list_text({}),
            "No settings saved yet. They appear once a Wendro app connected to this cluster has started.");
  PreferenceValues values;
  // Inserted out of order on purpose: the list comes out sorted by key. In it each run of white
  // space becomes one space, and a value of 81 characters is cut to 80 plus "...", while one of
  // exactly 80 stays whole.
  values["wendro-b"] = rec::AnyJson{json::Value(std::string("line one\n\tline  two"))};
  values["wendro-a"] = rec::AnyJson{json::Value(std::string(80, 'x'))};
  values["wendro-c"] = rec::AnyJson{json::Value(std::string(81, 'y'))};
  values["wendro-json"] = rec::AnyJson{json::Value(std::string(R"({"rows":2})"))};
  EXPECT_EQ(settings_list_text(values), "4 settings:\nwendro-a = " + std::string(80, 'x') +
                                            "\nwendro-b = line one line two\nwendro-c = " + std::string(80, 'y') +
                                            "...\nwendro-json = {\"rows\":2}");
  // A stored string that holds a JSON object is laid out over several lines; plain text comes back
  // unchanged, line breaks and tabs included.
  EXPECT_EQ(*settings_get_text(values, "wendro-json"), "{\n  \"rows\": 2\n}");
  EXPECT_EQ(*settings_get_text(values, "wendro-b"), "line one\n\tline  two");
  EXPECT_EQ(settings_get_text(values, "wendro-z").error().to_string(),
            "wendro-z is not set. wendro_settings_list shows the settings that are.");
}

}  // namespace
}  // namespace wendro::client::mcp
