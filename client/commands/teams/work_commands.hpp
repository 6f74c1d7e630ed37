#pragma once
// The `wendro team` commands that give work to workers and collect it: spawn-worker, assign
// (returns at once), handoff (blocks until the worker reports), wait and merge; and models,
// the models a node offers for picking a worker's --model or --tier.

#include <optional>
#include <string>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/agent/providers/model_catalogue.hpp"
#include "protocol/team/team_worker.hpp"

namespace wendro::client {

bool is_team_work_command(const cli::Matches& command);

// fast (cheap, small), balanced (medium, default) or deep (max, large, smart), in any case and
// with blanks around; absent gives none.
Result<std::optional<ModelTier>> parse_tier_arg(const std::optional<std::string>& text);
// "Preview into B" / "Merged into B", then one line per branch with its outcome.
std::string merge_result_text(bool dry_run, const std::string& target_branch, const std::vector<MergePreview>& entries);

// One line per model: "*" for the recommended one, provider, id, tier and source.
std::string model_list_text(const std::vector<ModelInfo>& models);

Task<Result<void>> run_team_work_command(const cli::Matches& command, DaemonConnection& connection,
                                         const Console& console);

}  // namespace wendro::client
