#pragma once
// The factory board as text for a terminal: a project's labels (mode, source, who it runs as,
// its pipeline) and one board block with its cards by column, their runs, scripts, stages and
// parts. Pure functions of the fetched board: the commands print what they return.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/console.hpp"
#include "protocol/factory/board.hpp"

namespace wendro::client::factory {

// "lite", else "paused", else "manual", "auto" or "full-auto".
std::string project_mode_text(const FactoryProject& project);
// The repository, or the folder path and " (subdir)" when one is set.
std::string project_source_label(const FactoryProjectSource& source);
// Who the project's agents run as: its run-as user (a forge project's only when it is a
// factory user name), else "(session user)" for a folder project and "wendro-factory" for a
// forge one.
std::string project_runs_as_label(const FactoryProject& project);
// The first pipeline the node snapshots carry for the project.
const FactoryPipeline* project_pipeline(const FactoryBoard& board, const Uuid& project_id);
// A stage as the project's pipeline line shows it: its name, else its id.
std::string pipeline_stage_text(const FactoryStageDef& stage);
// The stages' texts joined by ", ".
std::string pipeline_text(const std::vector<FactoryStageDef>& stages);
// "{stage}={mode}" per card setting in stage-id order, joined by ", ".
std::string stage_overrides_text(const std::map<std::string, FactoryStageMode>& stages);
// "plan passed", "review skipped (rules: docs-only change)", "test failed (triage; against
// recommendation: run)": the stage's id, its status and what decided it.
std::string stage_run_line(const FactoryStageRun& stage);
// One line per stage of the run, in the run's order.
std::vector<std::string> stage_run_lines(const FactoryItem& item);
// "screenshot: path  caption" or "recording: ...", the caption cut to 60 characters.
std::string evidence_line(const FactoryEvidence& evidence);

// What a goal's line shows of its parts: "parts" (done/all, owner steps not counted), "tier"
// (the highest of it and its parts) and "needs_you" (owner steps not Done, when any).
struct CardSummary {
  std::optional<std::string> parts;
  std::optional<FactoryTier> tier;
  std::optional<std::size_t> needs_you;
};
CardSummary card_summary(const FactoryCard& card, const std::vector<FactoryCard>& cards);

// "2025-01-31 14:05:09 UTC", a fraction of a second shown when it is not zero.
std::string display_utc(const Timestamp& at);

// One board's block: its name line, then each column that holds top-level cards (Backlog,
// Ready, In progress, Review, Blocked, Done; only the last ten of Done) with their details.
std::string factory_board_text(const FactoryProjectBoard& board, const std::vector<FactoryCard>& cards,
                               const std::vector<FactorySnapshot>& nodes);
// The board's block written to the console's output.
void print_factory_board(const Console& console, const FactoryProjectBoard& board, const std::vector<FactoryCard>& cards,
                         const std::vector<FactorySnapshot>& nodes);

// Every board of a project to show: the Main board (the project's own id) first, the others
// oldest first.
std::vector<const FactoryProjectBoard*> project_boards(const FactoryBoard& board, const FactoryProject& project);

}  // namespace wendro::client::factory
