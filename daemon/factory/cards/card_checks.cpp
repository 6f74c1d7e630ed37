/*
 * Checks card fields before a save, limits what an agent may change on a card, and words the texts
 * about a run's delivery. The checks of a model and a run-as account return the cleaned value, so
 * callers store the result and not their input. card_edit_refusal reads the other way round from
 * the rest: an empty result means the request is allowed.
 */
#include "daemon/factory/cards/card_checks.hpp"

#include <fmt/format.h>

#include "daemon/factory/briefs/evidence_texts.hpp"
#include "daemon/factory/briefs/quoting.hpp"
#include "daemon/factory/rules/recipes.hpp"
#include "protocol/factory/factory_names.hpp"
#include "util/text/names.hpp"
#include "util/text/strip_ansi.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// Finds the characters below 0x20, 0x7F and 0x80 to 0x9F. Line breaks are among them, which is how
// check_card_model holds a model to one line. The loop relies on next_code_point moving `pos`
// forward even when it yields nothing.
bool has_control(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto cp = text::next_code_point(s, pos);
    if (cp && (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F))) return true;
  }
  return false;
}

}  // namespace

Result<void> validate_factory_card(const FactoryCard& card) {
  // The title is measured trimmed but not changed, since the card is const here.
  const std::size_t title = text::count_code_points(text::trim_unicode_space(card.title));
  if (title < 1 || title > kMaxCardTitleChars) return failf("a card needs a title of 1-{} characters", kMaxCardTitleChars);
  // Counted in bytes, unlike the title and labels, which are counted in code points.
  if (card.body.size() > kMaxCardBodyBytes) return fail("the card's description is too long");
  // Count and contents share one flag, so either fault gives the same message; the dependency and
  // stage checks work the same way.
  bool labels_ok = card.labels.size() <= kMaxCardLabels;
  for (const std::string& label : card.labels)
    labels_ok = labels_ok && !text::trim_unicode_space(label).empty() && text::count_code_points(label) <= kMaxCardLabelChars;
  if (!labels_ok) return failf("a card has at most {} labels of 1-{} characters", kMaxCardLabels, kMaxCardLabelChars);
  if (card.recipe && !is_recipe_name(*card.recipe)) return failf("'{}' is not a recipe name", *card.recipe);
  bool deps_ok = card.depends_on.size() <= kMaxCardDependencies;
  // A card waiting on itself could never become ready for dispatch.
  for (const Uuid& dep : card.depends_on) deps_ok = deps_ok && dep != card.id;
  if (!deps_ok) return failf("a card depends on at most {} other cards", kMaxCardDependencies);
  // A card without a parent passes, since an empty optional does not equal an id.
  if (card.parent_id == card.id) return fail("a card cannot be its own parent");
  bool stages_ok = card.stages.size() <= kMaxCardStages;
  for (const auto& [id, mode] : card.stages) stages_ok = stages_ok && (is_builtin_stage_name(id) || is_valid_custom_stage_name(id));
  if (!stages_ok)
    return failf("a card sets the mode of at most {} pipeline stages, each a built-in stage or a custom stage id",
                 kMaxCardStages);
  return {};
}

// Two layers of result: an error refuses the change, while a success holding none clears the
// model.
Result<std::optional<std::string>> check_card_model(const std::string& model) {
  const std::string_view t = text::trim_unicode_space(model);
  if (t.empty()) return std::optional<std::string>();
  if (has_control(t) || text::count_code_points(t) > kMaxCardModelChars)
    return failf("a card's model is 1-{} characters on one line", kMaxCardModelChars);
  return std::optional<std::string>(std::string(t));
}

Result<std::optional<std::string>> check_card_run_as_user(const std::optional<std::string>& user, bool folder_project) {
  // Comes before the folder test, so clearing the account is allowed in a folder project too.
  if (!user || text::trim_unicode_space(*user).empty()) return std::optional<std::string>();
  if (folder_project) return fail("a folder project's cards run as the project's own account");
  const std::string t(text::trim_unicode_space(*user));
  if (!is_factory_user_name(t)) return failf("'{}' is not a factory user (wendro-factory or wendro-factory-<name>)", t);
  return std::optional<std::string>(t);
}

Result<void> check_card_source(const std::optional<FactorySource>& source, bool folder_project, bool board_linked) {
  if (!source) return {};
  // A forge project has a repository of its own for issues to come from; a folder project gets one
  // only through the board's link.
  if (std::holds_alternative<FactorySource::Issue>(source->v) && folder_project && !board_linked)
    return fail("link the board to a repository before linking issues");
  if (std::holds_alternative<FactorySource::RedCi>(source->v)) return fail("a red CI card is filed by the factory");
  return {};
}

std::string needs_setup_status(std::string_view reason) { return fmt::format("needs setup: {}", reason); }

// A pull request is named in preference to its branch. An item with neither is an error, so
// callers do not print an empty name.
Result<std::string> delivery_reference(const FactoryItem& item) {
  if (item.pull_number) return fmt::format("pull request #{}", *item.pull_number);
  if (item.branch) return fmt::format("branch `{}`", *item.branch);
  return fail("the item has no branch yet");
}

Result<std::string> item_branch(const FactoryItem& item) {
  if (item.branch) return *item.branch;
  return fail("the item has no branch yet");
}

std::optional<std::string> evidence_line(const FactoryItem& item) { return evidence_summary_line(item.evidence); }

std::string pull_request_body(const FactoryItem& item) {
  std::string first;
  // Forges that understand closing keywords close the issue when a pull request with this line is
  // merged.
  if (const auto* issue = std::get_if<FactorySource::Issue>(&item.source.v))
    first = fmt::format("Resolves #{}.", issue->number);
  else if (std::holds_alternative<FactorySource::RedCi>(item.source.v))
    first = "Fixes the failing CI on the default branch.";
  else
    first = clip_middle(std::get<FactorySource::Task>(item.source.v).body);
  const auto evidence = evidence_line(item);
  // The spend is kept in millionths of a dollar, so 1250000 prints as $1.25. Evidence brings its
  // own blank line, which leaves no gap at the end when there is none.
  return fmt::format(
      "{}\n\nThe repository check passed on these commits. Check fix attempts: {}, CI fix attempts: {}, agent spend: "
      "${:.2f}.{}",
      first, item.check_attempts, item.ci_fix_attempts, static_cast<double>(item.cost_micros) / 1'000'000.0,
      evidence ? "\n\n" + *evidence : std::string());
}

std::optional<std::string> card_edit_refusal(std::string_view request, const StoredCardLookup& stored,
                                             const FactoryCard& card, const std::optional<std::string>& scope_refusal) {
  // Tested first because a failed look-up also may have no card, and would otherwise be taken for
  // a new one.
  if (stored.error) return fmt::format("{} is refused: the card could not be checked ({})", request, *stored.error);
  if (!stored.card) {
    // Here a proposal is a Backlog card by an Employee with no run, claim or hold; the card's
    // `proposal` field plays no part.
    const bool proposal = !card.removed && card.column == FactoryColumn::Backlog &&
                          std::holds_alternative<FactoryCardAuthor::Employee>(card.author.v) && !card.run_id &&
                          !card.claimed_by && !card.hold;
    if (proposal) return std::nullopt;
    return fmt::format("{} is refused: a session credential files a new card only as a Backlog proposal", request);
  }
  if (scope_refusal) return scope_refusal;
  const FactoryCard& was = *stored.card;
  // Differences are gathered before refusing, so one message names them together, as in "its
  // board, agent stay with the owner".
  std::vector<std::string_view> changed;
  if (was.board_id != card.board_id) changed.push_back("board");
  if (was.source != card.source) changed.push_back("linked issue");
  if (was.recipe != card.recipe) changed.push_back("recipe");
  if (was.agent != card.agent) changed.push_back("agent");
  if (was.parent_id != card.parent_id) changed.push_back("parent");
  if (was.depends_on != card.depends_on) changed.push_back("dependencies");
  if (was.run_as_user != card.run_as_user) changed.push_back("run-as user");
  if (was.stages != card.stages) changed.push_back("stages");
  if (changed.empty()) return std::nullopt;
  return fmt::format("{} is refused: an agent edits a card's title, brief, labels and acceptance checks; its {} stay with "
                     "the owner",
                     request, fmt::join(changed, ", "));
}

std::string clean_output_tail(std::string_view output) {
  // Escapes go first so they do not use up the 2,000 characters. The string needs a name because
  // the view below points into it.
  const std::string stripped = text::strip_ansi(output);
  const std::string_view t = text::trim_unicode_space(stripped);
  const std::size_t chars = text::count_code_points(t);
  if (chars <= 2000) return std::string(t);
  std::size_t pos = 0;
  // Skips whole code points from the front, so the cut never splits one: of 2,500, the first 500
  // are dropped.
  for (std::size_t i = 0; i < chars - 2000; ++i) text::next_code_point(t, pos);
  return std::string(t.substr(pos));
}

Result<void> validate_project_proposal(const FactoryProjectProposal& proposal) {
  if (text::repo_path_segments(proposal.repo) != 2) return failf("'{}' is not an owner/name repository", proposal.repo);
  if (proposal.cards.size() > kMaxProposedCards) return failf("a proposal files at most {} cards", kMaxProposedCards);
  for (std::size_t i = 0; i < proposal.cards.size(); ++i) {
    const auto& card = proposal.cards[i];
    if (text::trim_unicode_space(card.title).empty()) return failf("proposed card {} has no title", i + 1);
    // Indexes count from 0 and messages from 1: the card at index 2 may wait on 0 and 1, and is
    // reported as card 3. Pointing only backwards rules out cycles.
    for (const std::uint64_t earlier : card.depends_on)
      if (earlier >= i) return failf("proposed card {} may wait only on earlier cards", i + 1);
  }
  return {};
}

}  // namespace wendro::factory
