#include "bench/agent_turn_tally.hpp"

#include <gtest/gtest.h>

#include "util/json/writer.hpp"

namespace wendro::bench::agents {
namespace {

json::Value entry(const std::string& id, const std::string& line) {
  return json::Value(json::Object{{"id", id}, {"line", line}, {"recorded_at", "2026-01-01T00:00:00Z"}});
}
json::Value user(const std::string& id, const std::string& text) {
  return entry(id, json::to_compact(json::Value(json::Object{{"text", text}, {"type", "wendro_user"}})));
}
json::Value out(const std::string& id, const std::string& text) {
  return entry(id, R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + text + R"("}]}})");
}
json::Value result(const std::string& id) { return entry(id, R"({"type":"result","subtype":"success"})"); }

json::Value history(bool append, std::vector<json::Value> entries) {
  return json::Value(json::Object{{"type", "agent_history"}, {"append", append}, {"entries", json::Array(std::move(entries))}});
}

// The message after which the turn ends (-1: never), and the lines counted at the end.
struct Case {
  const char* name;
  std::vector<json::Value> messages;
  int done_at;
  std::size_t seen;
};

TEST(TurnTally, CountsStoredLinesOnceAndEndsOnTheTurnsOwnResult) {
  const std::string me = "turn 2 burst";
  const std::vector<Case> cases = {
      {"appends only",
       {history(true, {user("u2", me)}), history(true, {out("a", "cap-1"), out("b", "cap-2")}),
        history(true, {out("n", "noise"), result("r2")})},
       2, 2},
      // The connection fell behind: the whole transcript comes again mid-turn, with the last
      // turn's result in it, and appends already in it arrive after it.
      {"resend after a lag",
       {history(true, {user("u2", me), out("a", "cap-1")}),
        history(false, {user("u1", "turn 1 ping"), result("r1"), user("u2", me), out("a", "cap-1"), out("b", "cap-2")}),
        history(true, {out("b", "cap-2"), out("c", "cap-3")}), history(true, {result("r2")})},
       3, 3},
      {"resend that holds the result", {history(false, {user("u2", me), out("a", "cap-1"), result("r2")})}, 0, 1},
      // The resend was read before this turn's user entry was stored.
      {"resend older than the turn",
       {history(false, {user("u1", "turn 1 ping"), out("z", "old-1"), result("r1")}), history(true, {user("u2", me)}),
        history(true, {out("a", "cap-1"), result("r2")})},
       2, 1},
      {"the last turn's late result", {history(true, {result("r1"), user("u2", me)}), history(true, {result("r2")})}, 1, 0},
  };
  for (const auto& c : cases) {
    TurnTally tally(me, "cap-");
    int done_at = -1;
    for (std::size_t i = 0; i < c.messages.size() && done_at < 0; ++i)
      if (tally.feed(c.messages[i])) done_at = static_cast<int>(i);
    EXPECT_EQ(done_at, c.done_at) << c.name;
    EXPECT_EQ(tally.seen(), c.seen) << c.name;
  }
}

}  // namespace
}  // namespace wendro::bench::agents
