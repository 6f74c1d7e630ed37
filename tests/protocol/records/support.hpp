#pragma once

#include <fstream>
#include <map>
#include <string>
#include <string_view>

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

// A JSON object of the `required` members (written without braces) followed by `extra`.
inline std::string object_of(std::string_view required, std::string_view extra) {
  std::string out = "{";
  out += required;
  if (!extra.empty()) out += ',';
  out += extra;
  return out + "}";
}

// The written form of `text` read as T, checked to read back to an equal value; else what
// went wrong ("refused: ...", "read back differently: ...").
template <class T>
std::string round_trip(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "syntax: " + v.error().message;
  auto r = rec::read<T>(*v);
  if (!r) return "refused: " + r.error().message();
  std::string written = rec::to_json(*r);
  auto again = rec::read<T>(*json::parse(written));
  if (!again || rec::debug(*again, true) != rec::debug(*r, true)) return "read back differently: " + written;
  return written;
}

using RoundTrip = std::string (*)(std::string_view);

// Every line of `file` (under tests/) is "Name {json}" in written form: reading it as the named
// record and writing it again gives the line back. Every name must have a line.
inline void expect_round_trips(const std::string& file, const std::map<std::string, RoundTrip, std::less<>>& by_name) {
  std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/" + file);
  ASSERT_TRUE(in) << file;
  std::map<std::string, int, std::less<>> seen;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto space = line.find(' ');
    const std::string name = line.substr(0, space);
    auto it = by_name.find(name);
    ASSERT_NE(it, by_name.end()) << line;
    const std::string text = line.substr(space + 1);
    EXPECT_EQ(it->second(text), text) << name;
    ++seen[name];
  }
  for (const auto& [name, fn] : by_name) EXPECT_TRUE(seen.contains(name)) << "no round-trip line for " << name;
}

}  // namespace wendro::recordtest
