#pragma once
// The two views the factory shows of itself: this node's snapshot (its runs and capacity) and
// the whole board clients draw (projects, boards, cards, the node snapshots, the settings).

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/projects/daily_spend.hpp"
#include "protocol/factory/board.hpp"

namespace wendro::factory {

// Every run this node stores, the number of them that work now, the statistics of each project
// that has runs and the stage pipelines of the projects whose rules loaded.
Result<FactorySnapshot> build_factory_snapshot(const FactoryEngine& engine);
// A run as the snapshot shows it: its rework answer and its context and runaway stops as the
// bookkeeping counts them, in place of the stored ones.
FactoryItem shown_run(const StoredRun& run);
// Removed projects, boards and cards are left out, and the boards and cards of removed projects.
// Its nodes: this node's snapshot, then those other nodes and the factory shares sent.
Result<FactoryBoard> factory_view_snapshot(const FactoryEngine& engine);
// The factory_board message of that view as its JSON text, written from the records' kept wire
// texts (the board of thousands of cards is neither parsed nor written again per request).
Result<std::string> factory_board_message(const FactoryEngine& engine);

// The short form of a run the overview lists: its detail cut to 300 characters, its blocking
// review findings counted.
FactoryRunSummary run_summary(const FactoryItem& item);
// Per project that is not removed, in the board's order: its card counts by column, its
// statistics from the first node that has them, and its 10 newest runs.
std::vector<FactoryProjectOverview> project_overviews(const FactoryBoard& board);
// The same of the stored records, without reading any card whole.
Result<std::vector<FactoryProjectOverview>> factory_overviews(const FactoryEngine& engine);

}  // namespace wendro::factory
