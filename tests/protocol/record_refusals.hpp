#pragma once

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

}  // namespace wendro::recordtest
