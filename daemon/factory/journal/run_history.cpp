/*
 * Turns what happened in a run into entries for its card's journal. The main path is a pure
 * comparison: two versions of a run go in, the differences come out as entry requests in a fixed
 * order, and nothing is stored or logged on the way. A hand-off text and a list of changed files
 * have no earlier version to compare with, so they take a second path that loads the card and
 * records the entry at once. No state is kept between calls, so the caller must supply the right
 * earlier version.
 */
#include "daemon/factory/journal/run_history.hpp"

#include "daemon/factory/engine/store_records.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using S = FactoryState;

std::string review_text(const FactoryReview& review) {
  std::string text(text::trim_unicode_space(review.walkthrough));
  for (const auto& f : review.findings)
    text += fmt::format("\n- {}{}: {}", rec::to_value(f.severity).as_string(), f.file ? fmt::format(" `{}`", *f.file) : "", f.text);
  return text;
}

std::string decision_text(const FactoryDecision& decision) {
  std::string text(text::trim_unicode_space(decision.question));
  for (const auto& o : decision.options)
    text += o.description ? fmt::format("\n- {}: {}", o.label, *o.description) : fmt::format("\n- {}", o.label);
  return text;
}

// Only the question and its options count, so a save that keeps both as they were does not journal
// the same decision again.
bool decision_differs(const std::optional<FactoryDecision>& before, const FactoryDecision& now) {
  return !before || before->question != now.question || before->options != now.options;
}

}  // namespace

// States are listed by name, so one added to the enum later answers false until it is put here.
bool is_code_writing_state(FactoryState state) {
  return state == S::Coding || state == S::Fixing || state == S::CiFixing || state == S::Addressing ||
         state == S::ResolvingConflicts;
}

std::vector<CardEntryRequest> run_change_entries(const std::optional<FactoryItem>& earlier, const FactoryItem& run) {
  std::vector<CardEntryRequest> out;
  const FactoryEntryAuthor by_run{FactoryEntryAuthor::Run{run.id}};
  const FactoryEntryAuthor by_factory{FactoryEntryAuthor::Factory{}};
  // Each request carries the run's id; column, check, verdict and person stay unset because a
  // run's own progress has none of them.
  auto add = [&](FactoryEntryKind kind, const FactoryEntryAuthor& author, std::string text) {
    out.push_back({kind, author, std::move(text), std::nullopt, run.id, std::nullopt, std::nullopt, std::nullopt});
  };
  // With no earlier version there is nothing to compare, and the checks below all dereference it,
  // so the start entry stands alone.
  if (!earlier) {
    add(FactoryEntryKind::RunStarted, by_factory, run.recipe ? fmt::format("Recipe `{}`", *run.recipe) : std::string());
    return out;
  }
  if (run.plan && run.plan != earlier->plan) add(FactoryEntryKind::Plan, by_run, *run.plan);
  // Only a rise counts: a counter set back to 0 writes nothing, and a jump from 1 to 3 writes one
  // entry. The larger number is used as the total, so a fourth attempt with a maximum of 3 reads
  // "Attempt 4 of 4", not "4 of 3".
  if (run.check_attempts > earlier->check_attempts)
    add(FactoryEntryKind::CheckFailed, by_factory,
        fmt::format("Attempt {} of {}", run.check_attempts, std::max(run.check_attempts, run.max_check_attempts)));
  if (run.ci_fix_attempts > earlier->ci_fix_attempts)
    add(FactoryEntryKind::CiFailed, by_factory,
        fmt::format("Attempt {} of {}", run.ci_fix_attempts, std::max(run.ci_fix_attempts, run.max_ci_fix_attempts)));
  if (run.review && run.review != earlier->review) add(FactoryEntryKind::Review, by_factory, review_text(*run.review));
  if (!earlier->pull_number && run.pull_number)
    add(FactoryEntryKind::PullRequest, by_factory,
        run.pull_url ? fmt::format("[#{}]({})", *run.pull_number, *run.pull_url) : fmt::format("#{}", *run.pull_number));
  // A new question ends the list here: a run that asks and moves to WaitingOwner in the same save
  // gets the Decision entry alone, without a second one for the wait.
  if (run.decision && decision_differs(earlier->decision, *run.decision)) {
    add(FactoryEntryKind::Decision, by_run, decision_text(*run.decision));
    return out;
  }
  if (run.state != earlier->state) {
    switch (run.state) {
      case S::WaitingOwner: add(FactoryEntryKind::WaitingOwner, by_factory, run.detail.value_or("")); break;
      case S::Failed: add(FactoryEntryKind::Failed, by_factory, run.detail.value_or("")); break;
      case S::Abandoned: add(FactoryEntryKind::Abandoned, by_factory, run.detail.value_or("")); break;
      case S::Merged: add(FactoryEntryKind::Merged, by_factory, ""); break;
      default: break;
    }
  }
  return out;
}

// Compares times instead of taking the last element, so the entries may come in any order: merges
// at 5, 9 and 7 give 9.
std::optional<Timestamp> latest_merged_time(const std::vector<FactoryCardEntry>& entries) {
  std::optional<Timestamp> latest;
  for (const auto& entry : entries)
    if (entry.kind == FactoryEntryKind::Merged && (!latest || entry.at > *latest)) latest = entry.at;
  return latest;
}

namespace {

// One entry by the run on its card; a card that cannot be read is logged and skipped.
void record_run_entry(const FactoryEngine& engine, const FactoryItem& run, FactoryEntryKind kind, std::string text,
                      std::string_view unreadable) {
  // The result has two layers: an error means the card could not be read and is logged, while an
  // empty optional means there is no such card and is passed over silently.
  auto card = load_card(engine, run.card_id);
  if (!card) {
    journal_log().warn(unreadable, {log::kv("item_id", run.id.to_string()), log::kv("error", card.error().to_string())});
    return;
  }
  if (!*card) return;
  record_card_entries(engine, **card,
                      {{kind, {FactoryEntryAuthor::Run{run.id}}, std::move(text), std::nullopt, run.id, std::nullopt, std::nullopt,
                        std::nullopt}});
}

}  // namespace

void record_handoff(const FactoryEngine& engine, const FactoryItem& run, std::string_view handoff) {
  const std::string_view text = text::trim_unicode_space(handoff);
  if (!card_journal_enabled(engine) || text.empty()) return;
  record_run_entry(engine, run, FactoryEntryKind::Handoff, std::string(text), "could not read a run's card to record its handoff");
}

// Line breaks go between names only, so "a" and "b" become "a\nb" with none at the end.
void record_run_files(const FactoryEngine& engine, const FactoryItem& run, const std::vector<std::string>& files) {
  if (!card_journal_enabled(engine) || files.empty()) return;
  std::string text;
  for (const auto& f : files) text += (text.empty() ? "" : "\n") + f;
  record_run_entry(engine, run, FactoryEntryKind::Files, std::move(text), "could not read a run's card to record its files");
}

}  // namespace wendro::factory
