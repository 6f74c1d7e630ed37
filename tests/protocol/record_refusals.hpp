#pragma once

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"

namespace wendro::recordtest {

struct Case {
  const char* input;
  const char* refusal;  // "" when the input reads
};

// Reads `text` parsed into a buffered value; "" when it reads, else the refusal.
template <class T>
std::string refusal(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "syntax: " + v.error().message;
  auto r = rec::read<T>(*v);
  return r ? std::string() : r.error().message();
}

template <class T>
T read_ok(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  auto r = rec::read<T>(v ? *v : json::Value());
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? std::move(*r) : T{};
}

template <class T>
void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(refusal<T>(c.input), c.refusal) << c.input;
}

inline constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
inline constexpr const char* kId2 = "123e4567-e89b-12d3-a456-426614174000";

// Puts kId / kId2 in place of "$1" / "$2".
inline std::string ids(std::string s) {
  for (auto [mark, id] : {std::pair{"$1", kId}, std::pair{"$2", kId2}})
    for (auto at = s.find(mark); at != std::string::npos; at = s.find(mark, at)) s.replace(at, 2, id);
  return s;
}

// A JSON object of the `required` members (written without braces) followed by `extra`.
inline std::string object_of(std::string_view required, std::string_view extra) {
  std::string out = "{";
  out += required;
  if (!extra.empty()) out += ',';
  out += extra;
  return out + "}";
}

}  // namespace wendro::recordtest

namespace wendro::recordtest {

// `text` read as T and written again ("refused: ..." when it does not read); the read-back of
// the written text must print the same debug form, or the answer says so.
template <class T>
std::string rewrite(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "syntax: " + v.error().message;
  auto r = rec::read<T>(*v);
  if (!r) return "refused: " + r.error().message();
  std::string written = rec::to_json(*r);
  auto again = rec::read<T>(*json::parse(written));
  if (!again || rec::debug(*again, true) != rec::debug(*r, true)) return "read back differently: " + written;
  return written;
}

// An input (with "$1" / "$2" for the two ids) and what it gives: the refusal ("" when it
// reads) or the written form.
struct TextCase {
  std::string input;
  std::string expected;
};

template <class T>
void expect_reads(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) EXPECT_EQ(refusal<T>(ids(c.input)), ids(c.expected)) << ids(c.input);
}

template <class T>
void expect_writes(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) EXPECT_EQ(rewrite<T>(ids(c.input)), ids(c.expected)) << ids(c.input);
}

using Rewriter = std::string (*)(std::string_view);

// Every line of `file` (below the test sources) is "Name {json}", the record in its written
// form with every field populated: each must read and write back unchanged, and every name of
// `by_name` must have a line.
inline void expect_round_trips(const std::map<std::string, Rewriter, std::less<>>& by_name, const std::string& file) {
  std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/" + file);
  ASSERT_TRUE(in) << file;
  std::set<std::string, std::less<>> seen;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto space = line.find(' ');
    const std::string name = line.substr(0, space);
    auto it = by_name.find(name);
    ASSERT_NE(it, by_name.end()) << line;
    seen.insert(name);
    const std::string text = line.substr(space + 1);
    EXPECT_EQ(it->second(text), text) << name;
  }
  for (const auto& [name, _] : by_name) EXPECT_TRUE(seen.contains(name)) << "no round-trip line for " << name;
}

}  // namespace wendro::recordtest
