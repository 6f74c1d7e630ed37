/*
 * Looks up the run's agent with its transcript in the store and lets agent_result_text pick the
 * reply by provider; a missing agent id is an empty success, not an error.
 */
#include "daemon/factory/runs/run_result.hpp"

#include "daemon/db/agents/agents.hpp"
#include "daemon/factory/answers/review_texts.hpp"

namespace wendro::factory {

Result<std::optional<std::string>> factory_run_result_text(const FactoryEngine& engine, const FactoryItem& item) {
  if (!item.agent_id) return std::optional<std::string>();
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  auto agent = db::load_agent_with_transcript(**db, *item.agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  return agent_result_text(agent->provider, agent->lines);
}

}  // namespace wendro::factory
