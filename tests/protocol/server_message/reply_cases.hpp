#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/server_message/server_message.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {

// What reading a server message gives: "" when it is written back exactly as it came, the
// written text when that differs, or "refused: " and the refusal.
inline std::string reply_outcome(std::string_view text) {
  auto m = read_server_message(text);
  if (!m) return "refused: " + m.error().message();
  std::string written = to_json(*m);
  return written == text ? std::string() : written;
}

// Each case's input and expected text with "$1" / "$2" replaced by the test ids.
inline void expect_replies(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(reply_outcome(ids(c.input)), ids(c.expected)) << ids(c.input);
}

// The debug form of a message that must read, in one or the expanded layout.
inline std::string reply_debug(std::string_view text, bool expanded = false) {
  auto m = read_server_message(text);
  return m ? debug(*m, expanded) : "refused: " + m.error().message();
}

// The message read and written again, or "refused: ..." when it does not read.
inline std::string reply_rewrite(std::string_view text) {
  auto m = read_server_message(text);
  return m ? to_json(*m) : "refused: " + m.error().message();
}

// "" when the message reads, else its refusal.
inline std::string reply_refusal(std::string_view text) {
  auto m = read_server_message(text);
  return m ? std::string() : m.error().message();
}

// Each case's input reads and is written as the expected text ("$1" / "$2" replaced).
inline void expect_reply_rewrites(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(reply_rewrite(ids(c.input)), ids(c.expected)) << ids(c.input);
}

// Each case's input is refused with the expected text, or reads when that is "".
inline void expect_reply_refusals(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(reply_refusal(ids(c.input)), ids(c.expected)) << ids(c.input);
}

}  // namespace wendro::protocoltest
