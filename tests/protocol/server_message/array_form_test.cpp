// Every round-trip line that writes all of its kind's fields, given again in the array form
// (the tag, then the values in declaration order), reads to the same message.

#include <fstream>

#include <gtest/gtest.h>

#include "protocol/message_set/message_set.hpp"
#include "protocol/rec/desc.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro {
namespace {

// The array form of a message whose object form holds every field, or "" when it does not.
std::string array_form(const rec::RecordDesc& payload, const json::Value& object) {
  json::Array elements{object.find("type") ? *object.find("type") : json::Value()};
  for (const rec::FieldDesc& f : payload.fields) {
    const json::Value* v = object.find(f.key);
    if (!v) return "";
    elements.push_back(*v);
  }
  return json::to_compact(json::Value(std::move(elements)));
}

TEST(ServerArrayForm, EveryFullLineReadsTheSameFromItsArrayForm) {
  std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/protocol/server_message/server_round_trip.jsonl");
  ASSERT_TRUE(in);
  int checked = 0;
  for (std::string line; std::getline(in, line);) {
    auto m = read_server_message(line);
    ASSERT_TRUE(m) << line;
    const rec::MessageSet& set = server_message_set();
    const rec::RecordDesc* payload = set.payload(static_cast<std::size_t>(m->kind));
    if (!payload || set.kinds()[static_cast<std::size_t>(m->kind)].shape != rec::KindShape::payload) continue;
    const std::string array = array_form(*payload, *json::parse(line));
    if (array.empty()) continue;
    ++checked;
    auto from_array = read_server_message(array);
    ASSERT_TRUE(from_array) << array << ": " << from_array.error().message();
    EXPECT_EQ(to_json(*from_array), line);
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace wendro
