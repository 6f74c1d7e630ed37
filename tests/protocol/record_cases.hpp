#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/peer_message/peer_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/protocol/record_refusals.hpp"
#include "util/json/parser.hpp"

namespace wendro::protocoltest {

using recordtest::ids;
using recordtest::kId;
using recordtest::kId2;

struct Case {
  std::string input;
  std::string expected;  // the refusal, or "" when it reads
};

// "" when the message reads, else its refusal.
inline std::string peer_refusal(std::string_view text) {
  auto m = read_peer_message(text);
  return m ? std::string() : m.error().message();
}

// The message read and written again, or "refused: ..." when it does not read.
inline std::string peer_rewrite(std::string_view text) {
  auto m = read_peer_message(text);
  return m ? to_json(*m) : "refused: " + m.error().message();
}

// The server message read and written again, or "refused: ..." when it does not read.
inline std::string server_rewrite(std::string_view text) {
  auto m = read_server_message(text);
  return m ? to_json(*m) : "refused: " + m.error().message();
}

// "" when the server message reads, else its refusal.
inline std::string server_refusal(std::string_view text) {
  auto m = read_server_message(text);
  return m ? std::string() : m.error().message();
}

// "" when `text` reads as T, else its refusal ("syntax: ..." when it is not JSON).
template <class T>
std::string record_refusal(std::string_view text) {
  return recordtest::refusal<T>(text);
}

template <class T>
std::string record_rewrite(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "syntax: " + v.error().message;
  auto r = rec::read<T>(*v);
  return r ? rec::to_json(*r) : "refused: " + r.error().message();
}

// Each case's input (ids put in) reads as T, or is refused with the expected text.
template <class T>
void expect_reads(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(record_refusal<T>(ids(c.input)), c.expected) << ids(c.input);
}

// Each case's input reads as T and is written as the expected text (ids put in).
template <class T>
void expect_rewrites(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(record_rewrite<T>(ids(c.input)), ids(c.expected)) << ids(c.input);
}

}  // namespace wendro::protocoltest
