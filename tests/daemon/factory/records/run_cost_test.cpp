// What a run spent, as its agents' programs reported it, and the budget one run may spend.

#include <gtest/gtest.h>

#include "daemon/factory/stages/run_cost.hpp"

namespace wendro::factory {
namespace {

const std::string kInit = R"({"type":"system","subtype":"init","session_id":"s"})";
std::string result(std::string_view usd) { return std::string(R"({"type":"result","result":"x","total_cost_usd":)") + std::string(usd) + "}"; }

TEST(RunCost, EachProgramStartReportsItsOwnRunningTotal) {
  struct Case {
    std::vector<std::string> lines;
    std::int64_t micros;
  };
  const Case cases[] = {
      {{}, 0},
      {{kInit, result("0.25"), result("0.5")}, 500000},                               // a running total, not a sum
      {{kInit, result("0.25"), kInit, result("0.1"), result("0.125")}, 375000},       // started again: from nothing
      {{result("1"), "not json", R"({"type":"result","total_cost_usd":"3"})"}, 1000000},  // no number, no cost
      {{kInit, result("0.0000015")}, 2},                                               // half a millionth rounds away from zero
  };
  for (const auto& c : cases) EXPECT_EQ(transcript_cost_micros(AgentProvider::Claude, c.lines), c.micros) << testing::PrintToString(c.lines);
  EXPECT_EQ(transcript_cost_micros(AgentProvider::Codex, {kInit, result("2")}), 0) << "Codex reports no cost";
}

TEST(RunCost, OpenCodeAndOpenRouterReportEachResponsesCost) {
  const auto step = [](std::string_view cost) {
    return std::string(R"({"type":"step_finish","part":{"tokens":{"input":10,"output":2},"cost":)") + std::string(cost) + "}}";
  };
  const std::vector<std::string> lines = {step("0.25"), R"({"type":"step_finish","part":{"tokens":{"input":1}}})", step("0.125"),
                                          step("-1"), R"({"type":"text","part":{"cost":9}})", result("5")};
  for (AgentProvider provider : {AgentProvider::OpenCode, AgentProvider::OpenRouter})
    EXPECT_EQ(transcript_cost_micros(provider, lines), 375000) << "each step's own cost, summed";
}

TEST(RunCost, TheBudgetIsExceededOnlyPastItsLastMillionth) {
  FactoryItem item;
  Internal internal;
  item.cost_micros = 2'500'000;
  EXPECT_EQ(budget_exceeded(item, internal, 2.5), std::nullopt);
  item.cost_micros = 2'500'001;
  EXPECT_EQ(budget_exceeded(item, internal, 2.5), "the item spent more than its $2.50 budget");
  internal.cost_base_micros = 3'000'000;  // the earlier part of a retried run does not count
  EXPECT_EQ(budget_exceeded(item, internal, 2.5), std::nullopt);
  EXPECT_EQ(budget_micros(std::nan("")), 0);
}

}  // namespace
}  // namespace wendro::factory
