#pragma once
// The journal entries a saved run implies, against the version stored before it: its start,
// a new plan, failed checks and CI fixes, a new review, its pull request, a question for the
// owner, and how it ended.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/journal/entries.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/item.hpp"

namespace wendro::factory {

std::vector<CardEntryRequest> run_change_entries(const std::optional<FactoryItem>& earlier, const FactoryItem& run);
inline std::vector<CardEntryRequest> run_history_changes(const std::optional<FactoryItem>& earlier, const FactoryItem& run) {
  return run_change_entries(earlier, run);
}

// The run's hand-off to a fresh conversation, and the files its merge changed (one a line), as
// entries on its card by the run; nothing while the journal is off or with nothing to write.
void record_handoff(const FactoryEngine& engine, const FactoryItem& run, std::string_view handoff);
void record_run_files(const FactoryEngine& engine, const FactoryItem& run, const std::vector<std::string>& files);

// When the card's work last merged: the latest of its "merged" entries; none without one.
std::optional<Timestamp> latest_merged_time(const std::vector<FactoryCardEntry>& entries);

// The states in which the run's agent writes code: its reply goes into the journal when it leaves one.
bool is_code_writing_state(FactoryState state);

}  // namespace wendro::factory
