/*
 * Decides whether a person's typing into an agent must be refused, by asking the store two
 * questions in turn. First the company states are searched for an employee on that agent, then the
 * agent's factory items are searched for one in a live state. The first match names the reason,
 * and a failed load is logged and counts as no match.
 */
#include "daemon/factory/runs/typing_guard.hpp"

#include "daemon/db/factory/company.hpp"
#include "daemon/db/factory/factory_items.hpp"
#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/log.hpp"
#include "protocol/company/state.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"

namespace wendro::factory {

namespace {

// Whether an employee of a stored company works through the agent; a state that does not read
// names no agent.
bool is_company_employees_agent(db::Database& db, const Uuid& agent_id) {
  auto states = db::load_all_company_states(db);
  if (!states) {
    factory_log().warn("could not read the company states", {log::kv("error", states.error().to_string())});
    return false;
  }
  for (const auto& text : *states) {
    auto document = json::parse(text);
    // Text that does not parse is skipped, so one bad record does not end the search of the rest.
    if (!document) continue;
    auto state = rec::read<CompanyState>(*document);
    if (!state) continue;
    for (const auto& [_, employee] : state->employees)
      if (employee.agent_id == agent_id) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> typing_block_reason(const FactoryEngine& engine, const Uuid& agent_id) {
  auto db = engine.store();
  if (!db) return std::nullopt;
  // Asked first, so an agent that belongs to a company employee and also has a live run gets the
  // company text.
  if (is_company_employees_agent(**db, agent_id)) return std::string(kCompanyEmployeesAgent);
  auto rows = db::load_agent_factory_items(**db, agent_id.to_string());
  if (!rows) {
    factory_log().warn("could not read the factory runs of an agent",
                       {log::kv("agent_id", agent_id.to_string()), log::kv("error", rows.error().to_string())});
    return std::nullopt;
  }
  for (const auto& [record, bookkeeping] : *rows) {
    // A record that does not read as an item refuses nothing.
    auto item = rec::read<FactoryItem>(record);
    // The rows are the runs the agent works on or reviews.
    if (item && is_live_run(item->state)) return std::string(kFactoryRunsThisAgent);
  }
  return std::nullopt;
}

}  // namespace wendro::factory
