// The watch API's reply bodies as written: every key stands, an absent value is null and a
// percentage that is not finite is null.

#include <limits>

#include "protocol/watch/watch_reply.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

// Compares the JSON text of reply records built in memory with exact expected strings, so key
// order, enum spelling and number format all count. Empty lists are written as [], while optional
// values that are unset become null. The round trip test then goes the other way and starts from
// text, reading each reply type and writing it again.
TEST(WatchReply, WrittenForms) {
  WatchOverview empty;
  empty.caps = {WatchScope::Read, WatchScope::Terminal};
  EXPECT_EQ(rec::to_json(empty), R"({"now_ms":0,"sessions":[],"usage":{"limits":[]},"caps":["read","terminal"]})");
  // The four empty initializers are project, node, attention and updated_ms, which all have to
  // show up as null.
  WatchSession s{"id", WatchSessionKind::Pty, "t", {}, {}, WatchSessionState::Idle, {}, {}};
  EXPECT_EQ(rec::to_json(s),
            R"({"id":"id","kind":"pty","title":"t","project":null,"node":null,"state":"idle","attention":null,)"
            R"("updated_ms":null})");
  // The whole number 50 is written as 50.0, because used_percent is a floating-point field.
  WatchUsageLimit limit{"claude", {}, UsageLimitWindowKind::FiveHour, 50, {}};
  EXPECT_EQ(rec::to_json(limit),
            R"({"provider":"claude","account":null,"window":"five_hour","used_percent":50.0,"resets_at":null})");
  // JSON has no form for NaN or infinity, so writing either one as a number would make the whole
  // reply unreadable to a parser.
  for (double odd : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    limit.used_percent = odd;
    EXPECT_NE(rec::to_json(limit).find(R"("used_percent":null)"), std::string::npos);
  }
  EXPECT_EQ(rec::to_json(WatchHealth{true, "1.2.3"}), R"({"ok":true,"version":"1.2.3"})");
  // 65535 is the largest 16-bit unsigned value and must come out unchanged, and the empty second
  // line keeps its place in the list.
  EXPECT_EQ(rec::to_json(WatchScreen{{"a", ""}, 65535, 24, false}),
            R"({"lines":["a",""],"cols":65535,"rows":24,"truncated":false})");
}

// Each name stands beside the rewrite function of the same type; a new reply type needs a row here
// to be covered.
TEST(WatchReply, RoundTrip) {
  expect_round_trips({
                                                          {"WatchOverview", rewrite<WatchOverview>},
                                                          {"WatchScreen", rewrite<WatchScreen>},
                                                          {"WatchPendingList", rewrite<WatchPendingList>},
                                                          {"WatchMessageList", rewrite<WatchMessageList>},
                                                          {"WatchOk", rewrite<WatchOk>},
                                                          {"WatchHealth", rewrite<WatchHealth>},
                                                          {"WatchTranscript", rewrite<WatchTranscript>},
                                                          {"WatchErrorBody", rewrite<WatchErrorBody>},
                                                      }, "protocol/watch/round_trip.txt");
}

}  // namespace
}  // namespace wendro::recordtest
