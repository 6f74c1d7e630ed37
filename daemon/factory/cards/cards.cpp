/*
 * Writes cards to the store and tells the rest of the factory about them. Creating, ranking and
 * moving a card all end in update_card, which reads the stored card, settles the fields callers do
 * not decide, saves, publishes, journals and wakes the factory, in that order. Creation and moves
 * get there through store_card, which names no person, so their history is the factory's. A new
 * card's rank comes from the cards already in its column.
 */
#include "daemon/factory/cards/cards.hpp"

#include <algorithm>

#include "daemon/db/factory/factory_board.hpp"
#include "daemon/factory/cards/board_rules.hpp"
#include "daemon/factory/cards/card_checks.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;

// The entries a card change implies: created, taken, released, moved. A person's change is the
// owner's; the factory's own has no person. A hold's entries are its holder's.
std::vector<CardEntryRequest> history_changes(const std::optional<FactoryCard>& stored, const FactoryCard& card) {
  std::vector<CardEntryRequest> out;
  // Removing a card adds no entries, even when its hold or column changed in the same save.
  if (card.removed) return out;
  const FactoryEntryAuthor by =
      card.changed_by ? FactoryEntryAuthor{FactoryEntryAuthor::Owner{}} : FactoryEntryAuthor{FactoryEntryAuthor::Factory{}};
  auto change = [&](FactoryEntryKind kind, FactoryEntryAuthor author, std::string text, std::optional<FactoryColumn> column) {
    out.push_back({kind, std::move(author), std::move(text), column, std::nullopt, std::nullopt, std::nullopt, card.changed_by});
  };
  if (!stored) {
    change(FactoryEntryKind::Created, by, "", card.column);
    return out;
  }
  if (!stored->hold && card.hold) change(FactoryEntryKind::Taken, entry_author(card.hold->holder), "", std::nullopt);
  if (stored->hold && !card.hold) change(FactoryEntryKind::Released, entry_author(stored->hold->holder), "", std::nullopt);
  // The note is copied into the entry, so the history keeps the reason for a move after the card's
  // note is replaced.
  if (stored->column != card.column) change(FactoryEntryKind::Moved, by, card.note.value_or(""), card.column);
  return out;
}

}  // namespace

// Steps by the width each lead byte announces, so a character is kept whole. With a limit of 2, a
// text of a 1-byte, a 2-byte and a 3-byte character keeps its first 3 bytes.
std::string cut_title(std::string_view title, std::size_t max_chars) {
  const std::string_view trimmed = text::trim_unicode_space(title);
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < trimmed.size() && chars < max_chars) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  // A last character with missing bytes carries `i` past the end, so the length is capped.
  return std::string(trimmed.substr(0, std::min(i, trimmed.size())));
}

std::string cut_body(std::string body, std::size_t max_bytes) {
  if (body.size() <= max_bytes) return body;
  // `end` is the first byte to drop. While it is a continuation byte the cut lies inside a
  // character and moves back to its start: with a limit of 10 and a 3-byte character at 8 to 10, 8
  // bytes remain.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  body.resize(end);
  return body;
}

Timestamp next_stamp_after(std::optional<Timestamp> previous) {
  const Timestamp now = Timestamp::now();
  return previous ? stamp_after(now, *previous, 1'000'000) : now;
}

// Returns the card as saved, with its new stamp and kept fields, which may differ from the one
// passed in. The author decides whether history credits the owner or the factory.
Result<FactoryCard> update_card(const FactoryEngine& engine, FactoryCard card, bool keep_hold, bool keep_checklist,
                                const std::optional<ClientIdentity>& author) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  // Read before the save overwrites it, because the history entries come from comparing old and
  // new.
  auto stored = load_card(engine, card.id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Fixed at the first save; whatever the caller put here is replaced.
  card.created_by = *stored ? (*stored)->created_by : author;
  card.changed_by = author;
  // The stored hold wins over the caller's copy, so a caller changing something else does not drop
  // or revive a hold by accident.
  if (*stored && keep_hold) card.hold = (*stored)->hold;
  if (*stored && keep_checklist) card.checklist = (*stored)->checklist;
  // A summary belongs to a done card. Dropping it on leaving Done lets a card that is finished
  // again be noted as unsummarized below.
  if (card.column != FactoryColumn::Done) card.summary.reset();
  card.updated_at = next_stamp_after(*stored ? std::optional((*stored)->updated_at) : std::nullopt);
  // A failed save returns here, so nothing is published or journalled for a card that was not
  // stored.
  if (auto saved = db::save_factory_card(**db, rec::to_value(card)); !saved) return std::unexpected(std::move(saved.error()));
  publish_change(engine, card);
  record_card_entries(engine, card, history_changes(*stored, card));
  if (card.column == FactoryColumn::Done && !card.summary && !card.removed) engine.note_unsummarized_done();
  engine.wake_factory();
  return card;
}

Result<FactoryCard> create_card(const FactoryEngine& engine, NewCard n) {
  FactoryCard card;
  // Overlong text is cut to the limits and not refused, so a long title or body does not stop the
  // card from being filed.
  card.title = cut_title(n.title, kMaxCardTitleChars);
  card.body = cut_body(std::move(n.body), kMaxCardBodyBytes);
  auto rank = next_column_rank(engine, n.board_id, n.column);
  if (!rank) return std::unexpected(std::move(rank.error()));
  card.rank = std::move(*rank);
  // A fresh id has no stored card, so update_card records the card as created.
  card.id = Uuid::v4();
  card.created_at = card.updated_at = Timestamp::now();
  card.labels = std::move(n.labels);
  card.depends_on = std::move(n.depends_on);
  card.recipe = std::move(n.recipe);
  card.run_as_user = std::move(n.run_as_user);
  card.agent = std::move(n.agent);
  card.author = std::move(n.author);
  card.source = std::move(n.source);
  card.project_id = n.project_id;
  card.board_id = n.board_id;
  card.parent_id = n.parent_id;
  card.column = n.column;
  return store_card(engine, std::move(card));
}

Result<void> set_card_rank(const FactoryEngine& engine, const Uuid& card_id, const std::string& rank,
                           const std::optional<ClientIdentity>& author) {
  auto card = factory_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  // An unchanged rank returns early, without a new stamp, a published change or a wake-up.
  if (card->rank == rank) return {};
  card->rank = rank;
  auto saved = update_card(engine, std::move(*card), true, true, author);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

Result<std::string> next_column_rank(const FactoryEngine& engine, const Uuid& board_id, FactoryColumn column) {
  auto cards = load_parsed_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  std::optional<std::string> last;
  for (const auto& parsed : *cards) {
    const CardSummary& card = parsed->record;
    if (card.removed || card.board_id != board_id || card.column != column) continue;
    // Compared as bytes, the order rank keys are made for. An empty column leaves `last` unset,
    // and its first card gets "i".
    if (!last || card.rank > *last) last = card.rank;
  }
  return rank_after(last ? std::optional<std::string_view>(*last) : std::nullopt);
}

Result<FactoryCard> store_card(const FactoryEngine& engine, FactoryCard card) {
  // Keeping both means a changed hold or checklist on an already stored card is not saved this
  // way; such a change goes to update_card directly.
  return update_card(engine, std::move(card), true, true, std::nullopt);
}

Result<void> move_card(const FactoryEngine& engine, const Uuid& card_id, FactoryColumn column, std::optional<std::string> note) {
  auto card = factory_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  card->column = column;
  // The old note goes even when no new one is given. The claim is cleared as well, while a hold
  // stays as stored.
  card->note = std::move(note);
  card->claimed_by.reset();
  if (auto r = store_card(engine, std::move(*card)); !r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace wendro::factory
