// Every declared request kind, populated with values other than its defaults, in its written
// form (one line each in round_trip.jsonl). Reading a line and writing it again gives the line
// back; the same values given in the array form read to the same request.

#include <fstream>
#include <set>

#include <fmt/format.h>

#include "protocol/client_message/kind.hpp"
#include "protocol/message_set/message_set.hpp"
#include "support.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::clientmsgtest {
namespace {

std::vector<std::string> lines() {
  std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/protocol/client_message/round_trip.jsonl");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The object form's members as array elements behind the tag. Every line writes every field,
// so its members stand in declaration order.
std::string array_form(std::string_view object_text) {
  auto v = json::parse(object_text);
  if (!v) return "";
  json::Array elements;
  for (const json::Member& m : v->as_object()) elements.push_back(m.value);
  return json::to_compact(json::Value(std::move(elements)));
}

TEST(ClientRoundTrip, EveryDeclaredKindWritesBackWhatItRead) {
  const std::vector<std::string> all = lines();
  ASSERT_FALSE(all.empty());
  std::set<ClientMessageKind> seen;
  for (const std::string& line : all) {
    auto m = read_client_message(line);
    ASSERT_TRUE(m) << line << ": " << m.error().message();
    EXPECT_TRUE(seen.insert(m->kind).second) << "two lines for " << line;
    EXPECT_EQ(to_json(*m), line);

    auto from_array = read_client_message(array_form(line));
    ASSERT_TRUE(from_array) << array_form(line) << ": " << from_array.error().message();
    EXPECT_EQ(to_json(*from_array), line);
    EXPECT_EQ(describe_client_message(*from_array), describe_client_message(*m));
  }

  std::set<std::string_view> undeclared;
  for (std::string_view name : client_message_set().undeclared()) undeclared.insert(name);
  std::vector<std::string> missing;
#define WENDRO_KIND(Name, tag, shape, ...)                                                           \
  if (std::string_view(#shape) == "payload" && !undeclared.contains(#Name) && !seen.contains(ClientMessageKind::Name)) \
    missing.push_back(tag);
#include "protocol/client_message/kinds.def"
#undef WENDRO_KIND
  EXPECT_TRUE(missing.empty()) << "declared kinds without a round-trip line: " << fmt::format("{}", fmt::join(missing, ", "));
}

}  // namespace
}  // namespace wendro::clientmsgtest
