#pragma once
// The plan of a migration: which pieces of state move from the former layout to the current
// one, the ordered cutover steps, the check that no move lands on foreign data, and the test
// by which every step recognises a journal recorded for the layout it works on.

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/core/layout.hpp"
#include "daemon/migration/journal/records.hpp"
#include "util/error.hpp"

namespace wendro::migration {

MoveRecord new_move_record(std::string label, const std::filesystem::path& source,
                           const std::filesystem::path& destination);
// "config", then "data" and "attachments" where the data move does not carry them.
std::vector<MoveRecord> plan_moves(const MigrationPaths& paths);
// The service steps around one move_state per move.
std::vector<ActionRecord> plan_actions(std::size_t moves);
Result<void> check_move_destinations(const std::vector<MoveRecord>& moves);
// Every field equal; paths compared component by component.
bool same_layout(const MigrationPaths& journal, const MigrationPaths& current);

}  // namespace wendro::migration
