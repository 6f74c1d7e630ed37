#pragma once
// The factory's records as the store keeps them, read and written as typed records: projects,
// boards, cards, runs with their bookkeeping, and the factory settings. Every call fails with
// "factory storage is unavailable" on a node without a store; store errors pass through.

#include <optional>
#include <vector>

#include "daemon/factory/projects/daily_spend.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/engine/record_cache.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

Result<std::optional<FactoryProject>> load_project(const FactoryEngine& engine, const Uuid& id);
Result<std::vector<FactoryProject>> load_projects(const FactoryEngine& engine);
Result<void> store_project(const FactoryEngine& engine, const FactoryProject& project);

Result<std::optional<FactoryProjectBoard>> load_board(const FactoryEngine& engine, const Uuid& id);
Result<std::vector<FactoryProjectBoard>> load_boards(const FactoryEngine& engine);
Result<void> store_board(const FactoryEngine& engine, const FactoryProjectBoard& board);

Result<std::optional<FactoryCard>> load_card(const FactoryEngine& engine, const Uuid& id);
Result<std::vector<FactoryCard>> load_cards(const FactoryEngine& engine);

Result<std::optional<StoredRun>> load_run(const FactoryEngine& engine, const Uuid& id);
// A stored run with its bookkeeping, else "no factory item {id}".
Result<StoredRun> load_item_bookkeeping(const FactoryEngine& engine, const Uuid& id);
Result<std::vector<StoredRun>> factory_project_items(const FactoryEngine& engine, const Uuid& project_id);
Result<std::vector<StoredRun>> all_factory_items(const FactoryEngine& engine);

// The same records as the parsed copies the engine keeps (engine/record_cache.hpp): for readers
// of many records that only read them. Of cards, their summaries (card_from_wire reads a whole
// one back).
Result<ParsedList<CardSummary>> load_parsed_cards(const FactoryEngine& engine);
Result<ParsedList<FactoryProject>> load_parsed_projects(const FactoryEngine& engine);
Result<ParsedList<StoredRun>> load_parsed_runs(const FactoryEngine& engine);

// The factory settings: the one record of the fixed id ("factory-def" and 00 00 00 00 01).
Uuid factory_defaults_id();
Result<std::optional<FactoryDefaults>> load_defaults(const FactoryEngine& engine);
// The default rules text of the record of the fixed id alone; none without one or its text.
Result<std::optional<std::string>> factory_defaults_rules(const FactoryEngine& engine);

// A project that is stored and not removed, else "no factory project {id}".
Result<FactoryProject> factory_project(const FactoryEngine& engine, const Uuid& id);
// A card that is stored and not removed, else "no factory card {id}".
Result<FactoryCard> factory_card(const FactoryEngine& engine, const Uuid& id);

}  // namespace wendro::factory
