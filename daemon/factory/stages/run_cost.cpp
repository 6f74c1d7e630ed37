/*
 * Works out what a run has cost from its agents' stored transcripts and compares that with its
 * budget. Amounts are held as integer micros and added with a cap at the largest value, so sums do
 * not overflow. refresh_item_cost recomputes the whole total each time and books only the growth,
 * which makes repeated calls harmless. budget_exceeded reads the stored total, so a refresh has to
 * come first.
 */
#include "daemon/factory/stages/run_cost.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "daemon/db/agents/agents.hpp"
#include "daemon/factory/company/roster.hpp"
#include "daemon/factory/projects/daily_spend.hpp"
#include "util/json/parser.hpp"

namespace wendro::factory {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The test is made by subtraction before adding, because signed overflow is undefined in C++. Only
// a positive b is guarded, which fits the costs passed in here.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) { return b > 0 && a > kMax - b ? kMax : a + b; }

Result<std::int64_t> agent_cost(db::Database& db, const Uuid& agent_id) {
  auto agent = db::load_agent_with_transcript(db, agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  return transcript_cost_micros(agent->provider, agent->lines);
}

// Expects a value already known to be a number: whatever is neither float nor signed is read as
// unsigned.
double number_of(const json::Value& v) {
  if (v.is_float()) return v.as_float();
  if (v.is_signed()) return static_cast<double>(v.as_signed());
  return static_cast<double>(v.as_unsigned());
}

// The sum of the costs the responses' "step_finish" lines report.
std::int64_t step_costs(const std::vector<std::string>& lines) {
  std::int64_t total = 0;
  for (const std::string& line : lines) {
    // A cheap text search spares most parsing. The parsed type is still checked below, since the
    // same words can appear inside other content.
    if (line.find("\"step_finish\"") == std::string::npos) continue;
    auto doc = json::parse(line);
    if (!doc || !doc->is_object()) continue;
    const json::Value* type = doc->find("type");
    const json::Value* part = doc->find("part");
    if (!type || !type->is_string() || type->as_string() != "step_finish" || !part || !part->is_object()) continue;
    const json::Value* cost = part->find("cost");
    if (!cost || !cost->is_number()) continue;
    const double usd = number_of(*cost);
    // The comparison is false for NaN, zero and negative amounts, so none of them reaches the sum.
    if (usd > 0) total = saturating_add(total, budget_micros(usd));
  }
  return total;
}

}  // namespace

// NaN becomes 0, so a budget that is not a number allows no spending at all.
std::int64_t budget_micros(double usd) { return std::isnan(usd) ? 0 : usd_to_micros(usd); }

// OpenCode and OpenRouter costs are summed step by step. For Claude, total_cost_usd is taken as a
// running total within a session, so only the highest value of each session counts: results of
// 0.10 and 0.25, an init line, then 0.05 give 0.30. Other providers count as 0.
std::int64_t transcript_cost_micros(AgentProvider provider, const std::vector<std::string>& lines) {
  if (provider == AgentProvider::OpenCode || provider == AgentProvider::OpenRouter) return step_costs(lines);
  if (provider != AgentProvider::Claude) return 0;
  std::int64_t total = 0, session = 0;
  for (const std::string& line : lines) {
    const bool init = line.find("\"init\"") != std::string::npos;
    const bool cost = line.find("\"total_cost_usd\"") != std::string::npos;
    if (!init && !cost) continue;
    auto doc = json::parse(line);
    if (!doc || !doc->is_object()) continue;
    const json::Value* type = doc->find("type");
    if (!type || !type->is_string()) continue;
    if (type->as_string() == "system") {
      const json::Value* subtype = doc->find("subtype");
      if (subtype && subtype->is_string() && subtype->as_string() == "init") {
        // An init line closes the session before it: its highest total is banked and the next one
        // starts from 0.
        total = saturating_add(total, session);
        session = 0;
      }
    } else if (type->as_string() == "result") {
      const json::Value* usd = doc->find("total_cost_usd");
      if (usd && usd->is_number()) session = std::max(session, budget_micros(number_of(*usd)));
    }
  }
  // No init line follows the last session, so its total is added here.
  return saturating_add(total, session);
}

// Adds the base of settled side agents, the coding agent and the current side agent. The item is
// written only after both transcripts were read, so an error leaves its cost as it was.
Result<void> refresh_item_cost(const FactoryEngine& engine, FactoryItem& item, Internal& internal, Timestamp now) {
  auto db = engine.store();
  if (!db) return fail("factory storage is unavailable");
  std::int64_t cost = internal.review_cost_base_micros;
  for (const auto& agent : {item.agent_id, internal.review_agent_id}) {
    if (!agent) continue;
    auto spent = agent_cost(**db, *agent);
    if (!spent) return std::unexpected(std::move(spent.error()).context("factory storage is unavailable"));
    cost = saturating_add(cost, *spent);
  }
  // The recorded cost never goes down; a lower or equal result changes nothing, the day's spending
  // included.
  if (cost <= item.cost_micros) return {};
  const std::int64_t growth = cost - item.cost_micros;
  item.cost_micros = cost;
  const CalendarDate today = local_date(now);
  // The first growth on a new local day starts that day's sum at 0. The whole growth is booked on
  // the day of the refresh: a cost going from 500 to 800 adds 300 today.
  if (internal.context.spend_day != today) {
    internal.context.spend_day = today;
    internal.context.spent_today_micros = 0;
  }
  internal.context.spent_today_micros = saturating_add(internal.context.spent_today_micros, growth);
  return {};
}

// Only spending above cost_base_micros counts: a cost of 900 with a base of 400 is 500 spent.
// Spending exactly the budget is still within it.
std::optional<std::string> budget_exceeded(const FactoryItem& item, const Internal& internal, double max_usd) {
  const std::int64_t spent = item.cost_micros - internal.cost_base_micros;
  if (spent <= budget_micros(max_usd)) return std::nullopt;
  return fmt::format("the item spent more than its ${:.2f} budget", max_usd);
}

}  // namespace wendro::factory
