#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "protocol/client_message/client_message.hpp"

namespace wendro::clientmsgtest {

inline constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// One request text and what reading it gives: the request written again ("" when that is the
// text itself), or "refused: " and the refusal.
struct Case {
  std::string input;
  std::string expected;
};

inline std::string outcome(std::string_view text) {
  auto m = read_client_message(text);
  if (!m) return "refused: " + m.error().message();
  std::string written = to_json(*m);
  return written == text ? std::string() : written;
}

inline void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

inline std::string debug_of(std::string_view text) {
  auto m = read_client_message(text);
  return m ? describe_client_message(*m) : "refused: " + m.error().message();
}

}  // namespace wendro::clientmsgtest
