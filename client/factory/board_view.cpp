/*
 * Turns a fetched factory board into indented terminal text and supplies the short labels used
 * around it. factory_board_text goes column by column, picks the top-level cards and joins
 * card_line with card_details for those it lists; both find parts in the same card list, and
 * card_details finds the run in the node snapshots. Nothing here keeps state or changes its input.
 * Several functions return pointers into the vectors they were given, so the caller must keep
 * those vectors alive and unchanged while using the result.
 */
#include "client/factory/board_view.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/arg_helpers.hpp"
#include "client/factory/references.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::factory {

namespace {

// Sets both the printing order and which columns print: factory_board_text loops over this array,
// so cards in a column left out of it would not be shown.
constexpr std::array kBoardColumns = {FactoryColumn::Backlog, FactoryColumn::Ready,   FactoryColumn::InProgress,
                                      FactoryColumn::Review,  FactoryColumn::Blocked, FactoryColumn::Done};
constexpr std::size_t kDoneShown = 10;
// Puts detail lines under the card's title: card_line writes 6 spaces, an 8-character id and 2
// spaces before it, which makes 16. Change the two together.
constexpr std::string_view kDetail = "                ";  // 16 spaces

std::string short_id(const Uuid& id) { return id.to_string().substr(0, 8); }

// Without a newline, find gives npos and the whole text is taken. The carriage return of a CRLF
// line end is dropped so that it does not reach the terminal.
std::string first_line(std::string_view text) {
  auto line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// Searches node after node, as the run's id alone does not tell which snapshot holds it. Returns
// null for a card without a run or with one that no snapshot carries, so callers must test the
// result.
const FactoryItem* find_run(const std::vector<FactorySnapshot>& nodes, const std::optional<Uuid>& run_id) {
  if (!run_id) return nullptr;
  for (const auto& node : nodes)
    for (const auto& item : node.items)
      if (item.id == *run_id) return &item;
  return nullptr;
}

// A part whose parent is absent from the list or marked removed counts as top-level too, so it
// still shows on the board instead of vanishing with its parent.
bool is_top_level(const FactoryCard& card, const std::vector<FactoryCard>& cards) {
  if (!card.parent_id) return true;
  return std::ranges::none_of(cards, [&](const FactoryCard& c) { return c.id == *card.parent_id && !c.removed; });
}

std::string card_line(const FactoryCard& card, const std::vector<FactoryCard>& cards) {
  std::string line = fmt::format("      {}  {}", short_id(card.id), truncate_with_ellipsis(card.title, 70));
  if (card.hold) line += "  [taken]";
  const auto summary = card_summary(card, cards);
  std::vector<std::string> tags;
  if (summary.parts) tags.push_back(*summary.parts + " parts");
  if (summary.tier) tags.emplace_back(tier_text(*summary.tier));
  if (summary.needs_you) tags.push_back(fmt::format("needs you {}", *summary.needs_you));
  if (!tags.empty()) line += fmt::format("  [{}]", fmt::join(tags, ", "));
  // Notes may span lines; taking the first one keeps the card on a single line.
  if ((card.column == FactoryColumn::Review || card.column == FactoryColumn::Blocked) && card.note)
    line += "  - " + truncate_with_ellipsis(first_line(*card.note), 60);
  return line + "\n";
}

// The card's own script and stage settings print even without a run, while the pull URL, run
// stages and evidence need a matching item in the snapshots. The result may be empty, which the
// caller simply appends.
std::string card_details(const FactoryCard& card, const std::vector<FactoryCard>& cards,
                         const std::vector<FactorySnapshot>& nodes) {
  std::string out;
  const FactoryItem* run = find_run(nodes, card.run_id);
  if (run && run->pull_url) out += fmt::format("{}{}\n", kDetail, *run->pull_url);
  if (card.step_script)
    out += fmt::format("{}script sha256 {} (wendro factory step show {})\n", kDetail,
                       card.step_script->sha256.substr(0, 12), short_id(card.id));
  if (!card.stages.empty()) out += fmt::format("{}stages: {}\n", kDetail, stage_overrides_text(card.stages));
  if (run) {
    // A Done card drops its stage progress and, further down, its parts, but keeps its pull URL
    // and evidence.
    if (card.column != FactoryColumn::Done && !run->stages.empty()) {
      out += fmt::format("{}run: {}\n", kDetail, fmt::join(stage_run_lines(*run), "; "));
    }
    for (const auto& evidence : run->evidence) out += fmt::format("{}{}\n", kDetail, evidence_line(evidence));
  }
  if (card.column != FactoryColumn::Done)
    for (const auto* part : card_parts(card, cards)) {
      std::string marker;
      if (is_owner_step(*part)) marker = part->step_script ? "  [your step, script]" : "  [your step]";
      // Padding the column name to 12 lines up the part titles below one another.
      out += fmt::format("        {}  {:<12} {}{}\n", short_id(part->id), card_column_name(part->column),
                         truncate_with_ellipsis(part->title, 60), marker);
    }
  return out;
}

}  // namespace

// The order of the tests decides: a project both lite and paused reads "lite", and the autonomy
// level shows only when neither is set.
std::string project_mode_text(const FactoryProject& project) {
  if (project.lite) return "lite";
  if (project.paused) return "paused";
  switch (project.autonomy) {
    case FactoryAutonomy::Manual: return "manual";
    case FactoryAutonomy::Auto: return "auto";
    case FactoryAutonomy::FullAuto: return "full-auto";
  }
  // Reached only when autonomy holds a value outside the three cases above.
  return "manual";
}

std::string project_source_label(const FactoryProjectSource& source) {
  if (const auto* forge = std::get_if<FactoryProjectSource::Forge>(&source.v)) return forge->repo;
  const auto& folder = std::get<FactoryProjectSource::Folder>(source.v);
  return folder.subdir ? fmt::format("{} ({})", folder.path, *folder.subdir) : folder.path;
}

std::string project_runs_as_label(const FactoryProject& project) {
  const bool forge = std::holds_alternative<FactoryProjectSource::Forge>(project.source.v);
  const auto& user = project.runner.run_as_user;
  // With a run-as user of "root", a folder project shows "root" but a forge project shows
  // "wendro-factory", since that is not a factory user name.
  if (user && !user->empty()) return forge && !is_factory_user_name(*user) ? "wendro-factory" : *user;
  return forge ? "wendro-factory" : "(session user)";
}

// Returns null when no node has a pipeline for the project; check_stages_in_pipeline takes that to
// mean there is nothing to check against.
const FactoryPipeline* project_pipeline(const FactoryBoard& board, const Uuid& project_id) {
  for (const auto& node : board.nodes)
    for (const auto& pipeline : node.pipelines)
      if (pipeline.project_id == project_id) return &pipeline;
  return nullptr;
}

std::string pipeline_stage_text(const FactoryStageDef& stage) { return stage.name.value_or(stage.id); }

std::string pipeline_text(const std::vector<FactoryStageDef>& stages) {
  std::vector<std::string> texts;
  for (const auto& stage : stages) texts.push_back(pipeline_stage_text(stage));
  return fmt::format("{}", fmt::join(texts, ", "));
}

std::string stage_overrides_text(const std::map<std::string, FactoryStageMode>& stages) {
  std::vector<std::string> pieces;
  for (const auto& [stage, mode] : stages) pieces.push_back(fmt::format("{}={}", stage, rec::enum_name(mode)));
  return fmt::format("{}", fmt::join(pieces, ", "));
}

std::string stage_run_line(const FactoryStageRun& stage) {
  std::string text = fmt::format("{} {}", stage.id, rec::enum_name(stage.status));
  std::vector<std::string> notes;
  // A reason of only whitespace counts as missing, which avoids a dangling "source: " or empty
  // parentheses.
  const bool blank_reason = !stage.reason || text::trim_space(*stage.reason).empty();
  if (stage.decided_by) {
    const std::string source(rec::enum_name(*stage.decided_by));
    notes.push_back(blank_reason ? source : source + ": " + truncate_with_ellipsis(*stage.reason, 60));
  } else if (!blank_reason) {
    notes.push_back(truncate_with_ellipsis(*stage.reason, 60));
  }
  // Tests whether a recommendation is present, not its value: a stored false still adds a note,
  // worded "skip".
  if (stage.recommended) notes.push_back(fmt::format("against recommendation: {}", *stage.recommended ? "run" : "skip"));
  if (!notes.empty()) text += fmt::format(" ({})", fmt::join(notes, "; "));
  return text;
}

std::vector<std::string> stage_run_lines(const FactoryItem& item) {
  std::vector<std::string> lines;
  lines.reserve(item.stages.size());
  for (const auto& stage : item.stages) lines.push_back(stage_run_line(stage));
  return lines;
}

// An empty caption would leave the two separating spaces after the path, so trailing whitespace is
// stripped last.
std::string evidence_line(const FactoryEvidence& evidence) {
  std::string line = fmt::format("{}: {}  {}", evidence.kind == FactoryEvidenceKind::Image ? "screenshot" : "recording",
                                 evidence.path, truncate_with_ellipsis(evidence.caption, 60));
  while (!line.empty() && text::is_ascii_space(line.back())) line.pop_back();
  return line;
}

// The " UTC" suffix is added whether or not a Z was removed, so this relies on to_rfc3339 giving
// the time in UTC.
std::string display_utc(const Timestamp& at) {
  std::string text = at.to_rfc3339();
  if (auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  if (text.ends_with('Z')) text.pop_back();
  return text + " UTC";
}

// Owner steps are kept out of the done/all count and tallied apart. Three ordinary parts with one
// Done plus two open owner steps give parts "1/3" and needs_you 2; a card without parts leaves
// both unset.
CardSummary card_summary(const FactoryCard& card, const std::vector<FactoryCard>& cards) {
  CardSummary summary;
  const auto parts = card_parts(card, cards);
  std::size_t worked = 0, done = 0, steps_open = 0;
  for (const auto* part : parts) {
    if (is_owner_step(*part)) {
      steps_open += part->column != FactoryColumn::Done;
      continue;
    }
    ++worked;
    done += part->column == FactoryColumn::Done;
  }
  if (worked > 0) summary.parts = fmt::format("{}/{}", done, worked);
  summary.tier = effective_tier(card, parts);
  if (steps_open > 0) summary.needs_you = steps_open;
  return summary;
}

std::string factory_board_text(const FactoryProjectBoard& board, const std::vector<FactoryCard>& cards,
                               const std::vector<FactorySnapshot>& nodes) {
  std::string out = board.link ? fmt::format("  [{}] issues of {}\n", board.name, board.link->repo)
                               : fmt::format("  [{}]\n", board.name);
  for (const auto column : kBoardColumns) {
    std::vector<const FactoryCard*> listed;
    for (const auto& card : cards)
      if (card.board_id == board.id && card.column == column && is_top_level(card, cards)) listed.push_back(&card);
    if (listed.empty()) continue;
    // Stable, so cards of equal rank keep their order from the card list and the output does not
    // shift between calls.
    std::ranges::stable_sort(listed, [](const FactoryCard* a, const FactoryCard* b) { return a->rank < b->rank; });
    out += fmt::format("    {} ({})\n", card_column_name(column), listed.size());
    std::size_t skip = 0;
    // Skips from the front, as the highest ranks are at the end: 13 Done cards give skip 3 and
    // print the last ten, while the heading still says 13.
    if (column == FactoryColumn::Done && listed.size() >= kDoneShown) skip = listed.size() - kDoneShown;
    for (std::size_t i = skip; i < listed.size(); ++i)
      out += card_line(*listed[i], cards) + card_details(*listed[i], cards, nodes);
  }
  return out;
}

void print_factory_board(const Console& console, const FactoryProjectBoard& board, const std::vector<FactoryCard>& cards,
                         const std::vector<FactorySnapshot>& nodes) {
  console.print(factory_board_text(board, cards, nodes));
}

std::vector<const FactoryProjectBoard*> project_boards(const FactoryBoard& board, const FactoryProject& project) {
  std::vector<const FactoryProjectBoard*> boards;
  for (const auto& b : board.boards)
    if (b.project_id == project.id && !b.removed) boards.push_back(&b);
  // Comparing the main flag first keeps the Main board on top even if another board has an earlier
  // creation time; ties keep the input order.
  std::ranges::stable_sort(boards, [&](const FactoryProjectBoard* a, const FactoryProjectBoard* b) {
    const bool a_main = a->id == project.id, b_main = b->id == project.id;
    if (a_main != b_main) return a_main;
    return a->created_at < b->created_at;
  });
  return boards;
}

}  // namespace wendro::client::factory
