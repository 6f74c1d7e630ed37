#pragma once
// Reading and rewriting one server message text, for the per-group case tables.

#include <initializer_list>
#include <string>
#include <string_view>

#include "protocol/server_message/server_message.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {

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

// The one-line debug form, or "refused: ..." when the message does not read.
inline std::string reply_debug(std::string_view text, bool expanded = false) {
  auto m = read_server_message(text);
  return m ? debug(*m, expanded) : "refused: " + m.error().message();
}

inline void expect_reply_rewrites(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(reply_rewrite(ids(c.input)), ids(c.expected)) << ids(c.input);
}

inline void expect_reply_refusals(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(reply_refusal(ids(c.input)), ids(c.expected)) << ids(c.input);
}

}  // namespace wendro::protocoltest
