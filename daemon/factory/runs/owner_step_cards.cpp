/*
 * Turns a step that a run's agent leaves to the owner into a card, and makes the run's card depend
 * on it. owner_step drives the rest: it loads the waiting card and the stored cards, looks for an
 * open card for the same step, and then replaces that card's script or creates a new card. The
 * step card is written first and the waiting card last.
 */
#include "daemon/factory/runs/owner_step_cards.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/runs/owner_steps.hpp"
#include "util/crypto/hash.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;
constexpr std::size_t kMaxStepTitleChars = 100;

// A run of white space becomes one space, and leading and trailing white space goes: "  run\n\n
// make " gives "run make". The space is written only ahead of a next character, so nothing needs
// trimming at the end. Bytes that do not decode are kept.
std::string folded(std::string_view step) {
  std::string out;
  bool space = false;
  std::size_t pos = 0;
  while (pos < step.size()) {
    const std::size_t start = pos;
    const auto cp = text::next_code_point(step, pos);
    if (cp && text::is_unicode_space(*cp)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out.append(step.substr(start, pos - start));
  }
  return out;
}

}  // namespace

std::string owner_step_title(std::string_view step) {
  const std::string text = folded(step);
  if (text::count_code_points(text) <= kMaxStepTitleChars) return "Your step: " + text;
  std::size_t pos = 0;
  // Walks pos over 100 code points, so the byte cut does not fall inside a character. A step of
  // 130 characters keeps 100; one of exactly 100 stays whole.
  for (std::size_t n = 0; n < kMaxStepTitleChars && pos < text.size(); ++n) text::next_code_point(text, pos);
  return "Your step: " + text.substr(0, pos) + "...";
}

std::string owner_step_note(std::string_view step) { return "your step: " + folded(step); }

FactoryStepScript step_script(std::string_view script) {
  // The digest covers the script's exact bytes, with no folding or trimming, since check_step_run
  // compares it with the one the owner read.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(script.data());
  return FactoryStepScript{std::string(script), crypto::sha256_hex(crypto::ByteView(bytes, script.size()))};
}

bool set_step_script(FactoryCard& card, const std::optional<std::string>& script) {
  std::optional<FactoryStepScript> fresh;
  if (script) fresh = step_script(*script);
  if (fresh == card.step_script) return false;
  card.step_script = std::move(fresh);
  return true;
}

// The result points into cards and is good only as long as that vector is; null means no match.
// Only cards that waiting already depends on count, so the same step under another card is not
// reused.
const FactoryCard* find_owner_step(const std::vector<FactoryCard>& cards, const FactoryCard& waiting, std::string_view step) {
  const std::string note = owner_step_note(step);
  const std::string title = owner_step_title(step);
  for (const FactoryCard& card : cards) {
    if (card.removed || card.column == FactoryColumn::Done) continue;
    if (std::find(waiting.depends_on.begin(), waiting.depends_on.end(), card.id) == waiting.depends_on.end()) continue;
    if (std::find(card.labels.begin(), card.labels.end(), kOwnerStepLabel) == card.labels.end()) continue;
    // Either text is enough: approving a script, or its failure, overwrites the card's note, and
    // the title still finds the card then.
    if (card.note == note || card.title == title) return &card;
  }
  return nullptr;
}

FactoryCard new_owner_step_card(const FactoryCard& waiting, std::string_view step, const std::optional<std::string>& script,
                                Timestamp now) {
  FactoryCard card;
  card.id = Uuid::v4();
  card.project_id = waiting.project_id;
  card.board_id = waiting.board_id;
  card.title = owner_step_title(step);
  card.note = owner_step_note(step);
  card.body = fmt::format(
      "An agent working \"{0}\" needs this done first, and only you can do it:\n\n{1}\n\nMark this card done when it is. \"{0}\" "
      "waits on it in Ready and starts again by itself.",
      waiting.title, step);
  card.labels = {std::string(kOwnerStepLabel)};
  card.column = FactoryColumn::Blocked;
  card.author.v = FactoryCardAuthor::Planner{};
  if (script) card.step_script = step_script(*script);
  card.created_at = now;
  card.updated_at = now;
  return card;
}

Result<OwnerStepWait> owner_step(const FactoryEngine& engine, const FactoryItem& run, std::string_view step,
                                 const std::optional<std::string>& script) {
  auto waiting = factory_card(engine, run.card_id);
  if (!waiting) return std::unexpected(std::move(waiting.error()));
  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  const std::string wait_text = fmt::format("waits on your step: {}", folded(step));

  Uuid step_id;
  if (const FactoryCard* found = find_owner_step(*cards, *waiting, step)) {
    step_id = found->id;
    FactoryCard existing = *found;
    // A running script was approved by its digest, so the card keeps that text until the step's
    // mark is released.
    if (engine.step_running(existing.id)) {
      factory_log().warn("an owner step's script is running, so a new run's script for it is not stored",
                         {kv("card_id", existing.id.to_string())});
    } else if (set_step_script(existing, script)) {
      // The approval names the script's digest: the owner must approve the new text again.
      factory_log().info("an owner step's script changed, so an earlier approval of it no longer matches",
                         {kv("card_id", existing.id.to_string())});
      if (auto r = store_card(engine, std::move(existing)); !r) return std::unexpected(std::move(r.error()));
    }
  } else {
    // Checked before the card is made, so a full list leaves no step card behind that nothing
    // waits on.
    if (waiting->depends_on.size() >= kMaxCardDependencies)
      return OwnerStepWait{fmt::format("the agent waits on your step, and the card waits on too many cards to add it: {}", folded(step)),
                           false};
    // Only a template: NewCard is given no id, so step_id comes from the created card and not from
    // fresh.id.
    FactoryCard fresh = new_owner_step_card(*waiting, step, script, Timestamp::now());
    NewCard made{fresh.title, fresh.body, fresh.labels, {}, std::nullopt, std::nullopt, std::nullopt, fresh.author,
                 std::nullopt, fresh.project_id, fresh.board_id, std::nullopt, FactoryColumn::Blocked};
    // The step card joins the waiting card's parent, or goes under the waiting card itself when
    // that has none.
    if (card_journal_enabled(engine)) made.parent_id = waiting->parent_id.value_or(waiting->id);
    auto created = create_card(engine, std::move(made));
    if (!created) return std::unexpected(std::move(created.error()));
    step_id = created->id;
    // The note and the script arrive as a recorded change of the new card.
    created->note = fresh.note;
    created->step_script = fresh.step_script;
    if (auto r = store_card(engine, std::move(*created)); !r) return std::unexpected(std::move(r.error()));
  }
  // A found card is in the list already, so this writes only for a new one, after that card has
  // been stored.
  if (std::find(waiting->depends_on.begin(), waiting->depends_on.end(), step_id) == waiting->depends_on.end()) {
    waiting->depends_on.push_back(step_id);
    if (auto r = store_card(engine, std::move(*waiting)); !r) return std::unexpected(std::move(r.error()));
  }
  factory_log().info("factory run waits on an owner step",
                     {kv("item_id", run.id.to_string()), kv("card_id", run.card_id.to_string()), kv("step_id", step_id.to_string())});
  return OwnerStepWait{wait_text, true};
}

}  // namespace wendro::factory
