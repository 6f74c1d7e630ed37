/*
 * Decides how cards are ordered, taken, moved and kept in step with their runs, from the records
 * passed in; callers do the storing. A hand move goes from a run through run_summary, which drops
 * finished runs, into plan_column_move, which names an action without doing it. In the other
 * direction card_after_run turns a run's state into a card's column, claim and note. Both rest on
 * is_live_run for when a run is over.
 */
#include "daemon/factory/cards/board_rules.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// The order matches byte order, digits before letters, so comparing keys as bytes agrees with
// comparing digit values.
constexpr std::string_view kRankAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";

int rank_digit(char c) {
  const std::size_t at = kRankAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool same_holder(const FactoryHolder& a, const FactoryHolder& b) { return a == b; }

}  // namespace

bool is_rank(std::string_view key) {
  // No key sorts between "a" and "a0", so a trailing 0 would leave two neighbours with no room for
  // a card between them.
  if (key.empty() || key.size() > kMaxRankChars || key.back() == '0') return false;
  for (char c : key)
    if (rank_digit(c) < 0) return false;
  return true;
}

// Raises the first character that is not z and drops what follows, which keeps keys short: "i"
// gives "j" and "zb4" gives "zc". A key of z alone cannot be raised, so it grows instead: "zz"
// gives "zzi".
Result<std::string> rank_after(std::optional<std::string_view> previous) {
  if (!previous) return std::string("i");
  if (!is_rank(*previous)) return failf("'{}' is not a card rank", *previous);
  std::string key(*previous);
  const std::size_t p = key.find_first_not_of('z');
  if (p != std::string::npos) {
    key.resize(p + 1);
    // The character is not z, so the next index stays inside the alphabet. The raised digit is at
    // least 1, so the new key never ends in 0.
    key[p] = kRankAlphabet[static_cast<std::size_t>(rank_digit(key[p]) + 1)];
    return key;
  }
  // Reached with a key made of z alone; at 128 of them there is no later key within the limit.
  if (key.size() + 1 > kMaxRankChars) return fail("the column ran out of room after its last card; move a card up first");
  key.push_back('i');
  return key;
}

bool is_live_run(FactoryState state) {
  return state != FactoryState::Merged && state != FactoryState::Failed && state != FactoryState::Abandoned;
}

bool card_has_live_run(const std::vector<FactoryItem>& runs, const Uuid& card_id) {
  for (const FactoryItem& run : runs)
    if (run.card_id == card_id && is_live_run(run.state) && run.state != FactoryState::WaitingOwner) return true;
  return false;
}

std::string author_label(const FactoryHolder& holder) {
  if (const auto* s = std::get_if<FactoryHolder::Session>(&holder.v))
    return fmt::format("terminal session {}", s->session_id.to_string());
  if (const auto* a = std::get_if<FactoryHolder::Agent>(&holder.v)) return fmt::format("agent {}", a->agent_id.to_string());
  // Any holder that is neither a session nor an agent is named as the owner.
  return "the owner";
}

std::vector<std::string> card_reference_texts(const std::vector<WaitedCard>& cards) {
  std::vector<std::string> out;
  out.reserve(cards.size());
  for (const WaitedCard& card : cards) out.push_back(card ? fmt::format("\"{}\"", *card) : std::string("a card this node does not know"));
  return out;
}

// Expects at least one card, which check_take makes sure of. One card titled Parser gives: this
// card waits on "Parser"; finish it first or remove it from Waits on.
std::string waits_on_message(const std::vector<WaitedCard>& unfinished) {
  const std::string names = fmt::format("{}", fmt::join(card_reference_texts(unfinished), ", "));
  const std::string_view pronoun = unfinished.size() == 1 ? "it" : "them";
  return fmt::format("this card waits on {}; finish {} first or remove {} from Waits on", names, pronoun, pronoun);
}

Result<FactoryColumn> check_take(const FactoryCard& card, const FactoryHolder& asker, bool takeover,
                                 const std::vector<WaitedCard>& unfinished) {
  if (card.removed) return fail("the card was deleted");
  // Tested before takeover is looked at: a takeover overrides another holder's hold, not a run's
  // claim.
  if (card.claimed_by) return fail("a factory run is working this card; stop the run before taking it");
  if (card.hold && !takeover && !same_holder(card.hold->holder, asker))
    return failf("{} already holds this card; ask the owner to release it", author_label(card.hold->holder));
  switch (card.column) {
    case FactoryColumn::InProgress:
    case FactoryColumn::Review:
    case FactoryColumn::Blocked:
      // Work already under way keeps its column; a card taken from Backlog or Ready goes to In
      // Progress.
      return card.column;
    case FactoryColumn::Done:
      return fail("the card is done; move it to Ready to work on it again");
    case FactoryColumn::Backlog:
    case FactoryColumn::Ready:
      break;
  }
  // A card that is already held passed this test or was placed by hand, so taking it again or
  // taking it over does not wait on dependencies.
  if (!card.hold && !unfinished.empty()) return fail(waits_on_message(unfinished));
  return FactoryColumn::InProgress;
}

std::optional<RunSummary> run_summary(const FactoryItem* run) {
  // A finished run reads the same as no run, so a card whose run failed or merged can be moved or
  // started afresh.
  if (!run || !is_live_run(run->state)) return std::nullopt;
  return RunSummary{run->approved_at.has_value(), run->pull_number.has_value(), run->state};
}

Result<CardMove> plan_column_move(FactoryColumn from, FactoryColumn to, const std::optional<RunSummary>& run,
                                    bool folder_project) {
  using C = FactoryColumn;
  using S = FactoryState;
  // Comes before the table so that reordering inside Review or In Progress is not refused as a
  // move into that column.
  if (to == from) return CardMove::Reorder;
  switch (to) {
    case C::Backlog:
    case C::Ready:
      if (!run) return CardMove::Move;
      // Going back to Ready keeps the run when there is a change to rework. Otherwise the move
      // stops it: a run in WaitingOwner with no pull request is stopped, even in a folder project.
      if (to == C::Ready && from == C::Review && (run->state == S::ReviewWait || run->state == S::WaitingOwner) &&
          (run->has_pull_request || (folder_project && run->state == S::ReviewWait)))
        return CardMove::SendBack;
      return CardMove::Stop;
    case C::InProgress:
      if (!run) {
        if (from == C::Done) return fail("move a done card to Ready to work on it again");
        return CardMove::Start;
      }
      // Dragging a card out of Review is how a waiting plan gets its approval; any other live run
      // already occupies the card.
      if (from == C::Review && run->state == S::PlanReview) return CardMove::ApprovePlan;
      return fail("the card already has a run");
    case C::Review:
      return fail("a card reaches Review on its own when its run needs you");
    case C::Done:
      if (!run) return CardMove::Move;
      // Depends on the run's state and not on the column the card came from. Once approved, the
      // next line refuses the move, so a second drop does not ask for a second merge.
      if (run->state == S::ReviewWait && !run->approved) return CardMove::Merge;
      if (run->approved) return fail("the merge is already approved");
      // A run paused on its owner or on its plan has nothing to merge, so calling the card done
      // ends the run.
      if (from == C::Review && (run->state == S::WaitingOwner || run->state == S::PlanReview)) return CardMove::Stop;
      return fail("only a change ready to merge can move to Done; stop the run first");
    case C::Blocked:
      return run ? CardMove::Stop : CardMove::Move;
  }
  return fail("unknown column");
}

Result<void> refuse_proposal_run(const FactoryCard& card, FactoryColumn to) {
  if (card.proposal && (to == FactoryColumn::Ready || to == FactoryColumn::InProgress))
    return fail("a project proposal is approved, not run");
  return {};
}

std::string_view default_run_note(FactoryState state) {
  switch (state) {
    case FactoryState::PlanReview:
      return "The plan waits for your approval.";
    case FactoryState::ReviewWait:
      return "Ready for your review.";
    case FactoryState::WaitingOwner:
      return "The run waits on you.";
    case FactoryState::Failed:
      return "The run failed.";
    case FactoryState::Abandoned:
      return "The run was stopped.";
    default:
      // card_after_run asks for a default only in the states above, so the empty text does not
      // become a card's note there.
      return "";
  }
}

// Maps a run's state to what its card shows. A failed run without detail, on a card claimed with
// `claim_id`, gives Blocked, no claim and the note "The run failed."
std::optional<FactoryCard> card_after_run(const FactoryCard& card, const FactoryItem& run, const Uuid& claim_id) {
  if (card.run_id != run.id || card.removed) return std::nullopt;
  const bool live = is_live_run(run.state);
  // A claimed card follows only the claim it carries. An unclaimed card follows only a live run,
  // so a finished run reported again cannot undo a later move by hand.
  if (card.claimed_by ? *card.claimed_by != claim_id : !live) return std::nullopt;

  FactoryColumn column = FactoryColumn::InProgress;
  bool with_note = false;
  switch (run.state) {
    case FactoryState::PlanReview:
    case FactoryState::WaitingOwner:
      column = FactoryColumn::Review;
      with_note = true;
      break;
    case FactoryState::ReviewWait:
      // Before approval the change waits in Review with a note; after it the merge is the
      // factory's work, so the card returns to In Progress without one.
      with_note = !run.approved_at;
      column = with_note ? FactoryColumn::Review : FactoryColumn::InProgress;
      break;
    case FactoryState::Merged:
      column = FactoryColumn::Done;
      break;
    case FactoryState::Failed:
    case FactoryState::Abandoned:
      column = FactoryColumn::Blocked;
      with_note = true;
      break;
    default:
      break;
  }
  std::optional<std::string> note;
  if (with_note)
    note = run.detail && !text::trim_unicode_space(*run.detail).empty() ? *run.detail
                                                                        : std::string(default_run_note(run.state));
  std::optional<Uuid> claim;
  // A finished run gives up its claim, which frees the card to be taken or moved.
  if (live) claim = claim_id;
  // Seeing the same run state twice yields no second change, which spares the caller a needless
  // save.
  if (card.column == column && card.claimed_by == claim && card.note == note) return std::nullopt;
  FactoryCard out = card;
  out.column = column;
  out.claimed_by = claim;
  out.note = std::move(note);
  return out;
}

bool card_ready_for_dispatch(const Uuid& project_id, const std::unordered_set<Uuid>& skip,
                             const std::unordered_map<Uuid, const CardSummary*>& cards, const CardSummary& card) {
  if (card.project_id != project_id || card.removed || card.column != FactoryColumn::Ready || card.claimed || card.held ||
      skip.contains(card.id))
    return false;
  for (const Uuid& dep : card.depends_on) {
    // The map has to hold removed cards too: a removed dependency found in it no longer blocks,
    // while one missing from it does.
    const auto it = cards.find(dep);
    if (it == cards.end() || !(it->second->column == FactoryColumn::Done || it->second->removed)) return false;
  }
  return true;
}

bool card_matches_short_id(const Uuid& project_id, std::string_view short_id, const FactoryCard& card) {
  if (card.project_id != project_id || card.removed || card.parent_id || card.column == FactoryColumn::Done) return false;
  for (const std::string& label : card.labels)
    if (label == "owner-step") return false;
  if (short_id.size() < 4) return false;
  // Hyphens are dropped on both sides, so "12345678-9a" and "123456789a" find the same card.
  std::string wanted, hex;
  for (char c : short_id)
    if (c != '-') wanted.push_back(c);
  for (char c : card.id.to_string())
    if (c != '-') hex.push_back(c);
  return hex.starts_with(wanted);
}

bool keep_issue_label(const std::vector<std::string>& preferred, const std::vector<std::string>& excluded,
                      std::string_view label) {
  // Preferred labels are tested first, so a label on both lists is kept, as is a label on neither.
  for (const std::string& p : preferred)
    if (text::iequals_ascii(p, label)) return true;
  for (const std::string& e : excluded)
    if (text::iequals_ascii(e, label)) return false;
  return true;
}

Result<void> check_card_image(std::string_view file_name, std::uint64_t bytes) {
  static constexpr std::array<std::string_view, 5> kImages{"png", "jpg", "jpeg", "gif", "webp"};
  // The type is judged by the text after the last dot, letter case aside: "shot.PNG" passes, while
  // "shot.png.txt" and a bare "png" are refused.
  const std::size_t dot = file_name.rfind('.');
  bool image = false;
  if (dot != std::string_view::npos)
    for (std::string_view ext : kImages) image = image || text::iequals_ascii(file_name.substr(dot + 1), ext);
  if (!image) return fail("only PNG, JPEG, GIF and WebP images can be added to a card");
  if (bytes == 0) return fail("the image is empty");
  return {};
}

}  // namespace wendro::factory
