#include "daemon/factory/runs/typing_guard.hpp"

#include "daemon/db/factory/factory_items.hpp"
#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/log.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::factory {

std::optional<std::string> typing_block_reason(const FactoryEngine& engine, const Uuid& agent_id) {
  auto db = engine.store();
  if (!db) return std::nullopt;
  auto rows = db::load_agent_factory_items(**db, agent_id.to_string());
  if (!rows) {
    factory_log().warn("could not read the factory runs of an agent",
                       {log::kv("agent_id", agent_id.to_string()), log::kv("error", rows.error().to_string())});
    return std::nullopt;
  }
  for (const auto& [record, bookkeeping] : *rows) {
    auto item = rec::read<FactoryItem>(record);
    // The rows are the runs the agent works on or reviews.
    if (item && is_live_run(item->state)) return std::string(kFactoryRunsThisAgent);
  }
  return std::nullopt;
}

}  // namespace wendro::factory
