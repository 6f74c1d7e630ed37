// The token figures of the agents' usage lines: the cache counts of a "tokens" object, the
// context window of a "modelUsage" object (only unsigned integers count), and the meter a
// session keeps as its agent's lines come in.

#include <gtest/gtest.h>

#include "daemon/session/agent_program/usage_tokens.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::session {
namespace {

TEST(CachedTokenCount, OnlyAnUnsignedCountCounts) {
  const std::tuple<std::string_view, std::string_view, std::uint64_t> cases[] = {
      {R"({"input":3,"cache":{"read":4,"write":5}})", "read", 4},
      {R"({"input":3,"cache":{"read":4,"write":5}})", "write", 5},
      {R"({"input":3})", "read", 0},
      {R"({"cache":{"read":2.5}})", "read", 0},
      {R"({"cache":{"read":-1}})", "read", 0},
      {R"({"cache":{"read":"4"}})", "read", 0},
      {R"({"cache":[4]})", "read", 0},
      {R"({"cache":null})", "read", 0},
      {R"([1])", "read", 0},
      {R"({"cache":{"read":18446744073709551615}})", "read", 18446744073709551615ull},
  };
  for (const auto& [tokens, name, want] : cases) {
    auto v = json::parse(tokens);
    ASSERT_TRUE(v) << tokens;
    EXPECT_EQ(cached_token_count(*v, name), want) << tokens << " " << name;
  }
}

TEST(MaxContextWindow, TheLargestUnsignedWindow) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {R"({"a":{"contextWindow":200000},"b":{"contextWindow":1000000}})", 1000000},
      {R"({"a":{"contextWindow":-5},"b":{"contextWindow":2.5},"c":{"contextWindow":"9"},"d":{"contextWindow":7}})", 7},
      {R"({"a":{"inputTokens":4}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([{"contextWindow":3}])", std::nullopt},
  };
  for (const auto& [usage, want] : cases) {
    auto v = json::parse(usage);
    ASSERT_TRUE(v) << usage;
    EXPECT_EQ(max_context_window(*v), want) << usage;
  }
}

TEST(TurnUsageMeter, EachProvidersLinesMoveTheirOwnCounts) {
  constexpr std::string_view claude_usage =
      R"("usage":{"input_tokens":10,"cache_read_input_tokens":100,"cache_creation_input_tokens":5,"output_tokens":7})";
  const std::string assistant = R"({"type":"assistant","message":{)" + std::string(claude_usage) + "}}";
  const std::string result = R"({"type":"result",)" + std::string(claude_usage) +
                             R"(,"modelUsage":{"a":{"contextWindow":200000},"b":{"contextWindow":1000000}}})";
  struct Case {
    const char* what;
    AgentProvider provider;
    std::vector<std::string> lines;
    TurnUsageCounts want;
  };
  const Case cases[] = {
      {"a claude reply sets the context only", AgentProvider::Claude, {assistant}, {.context_tokens = 122}},
      {"a claude result adds a turn and takes the largest window",
       AgentProvider::Claude,
       {assistant, result},
       {.context_window = 1000000, .context_tokens = 122, .total_input_tokens = 115, .total_output_tokens = 7, .turns = 1}},
      {"other claude lines, and a reply without its message, change nothing",
       AgentProvider::Claude,
       {R"({"type":"system","usage":{"input_tokens":3}})", R"({"type":"assistant","usage":{"input_tokens":3}})"},
       {}},
      {"codex totals replace, turns count each, read under msg",
       AgentProvider::Codex,
       {R"({"msg":{"type":"token_count","info":{"total_token_usage":{"input_tokens":50,"output_tokens":5},)"
        R"("last_token_usage":{"total_tokens":30},"model_context_window":272000}}})",
        R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":80,"output_tokens":9}}})"},
       {.context_window = 272000, .context_tokens = 89, .total_input_tokens = 80, .total_output_tokens = 9, .turns = 2}},
      {"a codex msg without a type is read from the top",
       AgentProvider::Codex,
       {R"({"msg":{"x":1},"type":"token_count","info":{"total_token_usage":{"input_tokens":4,"output_tokens":1,"total_tokens":6}}})"},
       {.context_tokens = 6, .total_input_tokens = 4, .total_output_tokens = 1, .turns = 1}},
      {"an opencode step adds its cache and reasoning tokens",
       AgentProvider::OpenCode,
       {R"({"type":"step_finish","part":{"tokens":{"input":3,"cache":{"read":4,"write":5},"output":6,"reasoning":7}}})"},
       {.context_tokens = 25, .total_input_tokens = 12, .total_output_tokens = 13, .turns = 1}},
      {"counts that are strings or negative count nothing",
       AgentProvider::OpenRouter,
       {R"({"type":"step_finish","part":{"tokens":{"input":"3","output":-6}}})"},
       {.turns = 1}},
  };
  for (const auto& c : cases) {
    TurnUsageMeter meter;
    for (const auto& line : c.lines) {
      auto v = json::parse(line);
      ASSERT_TRUE(v) << line;
      note_turn_token_usage(meter, c.provider, *v);
    }
    EXPECT_EQ(meter.counts(), c.want) << c.what;
  }
}

}  // namespace
}  // namespace wendro::daemon::session
