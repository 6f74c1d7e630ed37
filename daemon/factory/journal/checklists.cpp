/*
 * Changes a card's checklist, at a person's request or from lines in an agent's final message.
 * checklist_ops_from_message only translates a message into operations, apply_checklist_op carries
 * one out on a list in memory, and edit_card_checklist puts loading, storing and journalling
 * around that. The journal entry comes after the store, so a refused or failed change leaves no
 * trace in the history.
 */
#include "daemon/factory/journal/checklists.hpp"

#include "daemon/factory/answers/text_forms.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// The result points into the vector, so it is valid only until an item is added or removed; null
// when no item has the id.
FactoryCheckItem* find_item(std::vector<FactoryCheckItem>& items, const Uuid& id) {
  for (auto& item : items)
    if (item.id == id) return &item;
  return nullptr;
}

// Carries just the error; callers with another result type take the error out of it.
Result<void> no_item(const Uuid& id) { return failf("no checklist item {} on this card", id.to_string()); }

// The rest of `line` after `word`, trimmed; none when the line does not begin with it.
std::optional<std::string_view> after_word(std::string_view line, std::string_view word) {
  // The match is case-sensitive: "checked: x" does not begin with "Checked:". A line that holds
  // the word alone gives an empty view, not none.
  if (!line.starts_with(word)) return std::nullopt;
  return text::trim_unicode_space(line.substr(word.size()));
}

// Both sides of a comparison pass through this, so "Run Tests" in a message finds the item "run
// tests". Only ASCII letters lose their case.
std::string normalised(std::string_view text) { return one_line(text::ascii_lower(text)); }

}  // namespace

Result<std::string> check_item_text(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode_space(text);
  if (trimmed.empty()) return fail("a checklist item needs text");
  // Counted after trimming and in code points, so outer spaces are free and an accented letter
  // stored as one code point counts once however many bytes it takes.
  if (text::count_code_points(trimmed) > kMaxChecklistItemChars)
    return failf("a checklist item is at most {} characters", kMaxChecklistItemChars);
  return std::string(trimmed);
}

// Items are judged as they stand and nothing is trimmed, so outer spaces count towards the length
// here. A list of exactly 50 items passes.
Result<void> check_checklist(const std::vector<FactoryCheckItem>& items) {
  if (items.size() > kMaxChecklistItems) return failf("a card holds at most {} checklist items", kMaxChecklistItems);
  for (const auto& item : items) {
    if (text::trim_unicode_space(item.text).empty()) return fail("a checklist item needs text");
    if (text::count_code_points(item.text) > kMaxChecklistItemChars)
      return failf("a checklist item is at most {} characters", kMaxChecklistItemChars);
  }
  return {};
}

Result<std::string> apply_checklist_op(std::vector<FactoryCheckItem>& items, const FactoryChecklistOp& op,
                                       const FactoryEntryAuthor& author, Timestamp now) {
  // Each branch finishes its checks before it touches the list, which is what keeps the list
  // unchanged on a refusal.
  if (const auto* add = std::get_if<FactoryChecklistOp::Add>(&op.v)) {
    auto text = check_item_text(add->text);
    if (!text) return std::unexpected(std::move(text.error()));
    // The test runs before the insertion: a list of 49 takes one more, a list of 50 is refused.
    if (items.size() >= kMaxChecklistItems) return failf("a card holds at most {} checklist items", kMaxChecklistItems);
    items.push_back(FactoryCheckItem{Uuid::v4(), *text, false, author, now});
    return "Added: " + *text;
  }
  if (const auto* set = std::get_if<FactoryChecklistOp::Set>(&op.v)) {
    auto* item = find_item(items, set->id);
    if (!item) return std::unexpected(no_item(set->id).error());
    // Setting the state an item already has is accepted too, and still updates its author and
    // time.
    item->done = set->done;
    item->by = author;
    item->updated_at = now;
    return (set->done ? "Done: " : "Open again: ") + item->text;
  }
  if (const auto* edit = std::get_if<FactoryChecklistOp::Edit>(&op.v)) {
    auto text = check_item_text(edit->text);
    if (!text) return std::unexpected(std::move(text.error()));
    auto* item = find_item(items, edit->id);
    if (!item) return std::unexpected(no_item(edit->id).error());
    // Built before the assignment below, because the change text needs the old wording as well.
    std::string change = fmt::format("Changed: {} -> {}", item->text, *text);
    item->text = std::move(*text);
    item->by = author;
    item->updated_at = now;
    return change;
  }
  // Remove is the alternative left after the branches above; std::get throws for any other, so a
  // new kind of operation needs its own branch before this.
  const auto& remove = std::get<FactoryChecklistOp::Remove>(op.v);
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->id != remove.id) continue;
    // The text is copied before the erase destroys the item, and the loop is left at once because
    // the erase invalidates the iterator.
    std::string change = "Removed: " + it->text;
    items.erase(it);
    return change;
  }
  return std::unexpected(no_item(remove.id).error());
}

ChecklistLines parse_checklist_lines(std::string_view message) {
  ChecklistLines out;
  for (std::string_view line : answer_lines(message)) {
    line = text::trim_unicode_space(line);
    while (!line.empty() && (line.front() == '-' || line.front() == '*')) line.remove_prefix(1);
    line = text::trim_unicode_space(line);
    if (auto checked = after_word(line, "Checked:")) {
      if (!checked->empty()) out.checked.emplace_back(*checked);
    } else if (auto todo = after_word(line, "Todo:")) {
      if (!todo->empty()) out.todo.emplace_back(*todo);
    }
  }
  return out;
}

std::vector<FactoryChecklistOp> checklist_ops_from_message(const std::vector<FactoryCheckItem>& items,
                                                           std::string_view message) {
  const ChecklistLines lines = parse_checklist_lines(message);
  std::vector<FactoryChecklistOp> sets, adds;
  for (const auto& checked : lines.checked) {
    const std::string want = normalised(checked);
    // Only open items can be ticked, and the search stops at the first match, so one line ticks
    // one item even when two share the same text.
    for (const auto& item : items)
      if (!item.done && normalised(item.text) == want) {
        sets.push_back({FactoryChecklistOp::Set{item.id, true}});
        break;
      }
  }
  for (const auto& todo : lines.todo) {
    const std::string want = normalised(todo);
    bool known = false;
    // Finished items count as known too, so a step that is already done is not added again.
    for (const auto& item : items) known = known || normalised(item.text) == want;
    if (!known) adds.push_back({FactoryChecklistOp::Add{todo}});
  }
  sets.insert(sets.end(), adds.begin(), adds.end());
  return sets;
}

Result<std::string> edit_card_checklist(const FactoryEngine& engine, const Uuid& card_id, const FactoryChecklistOp& op,
                                        const FactoryEntryAuthor& author, const std::optional<ClientIdentity>& person) {
  if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
  auto card = factory_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  // This works on the loaded copy, so a refusal leaves the stored card as it was.
  auto change = apply_checklist_op(card->checklist, op, author, Timestamp::now());
  if (!change) return std::unexpected(std::move(change.error()));
  auto stored = update_card(engine, std::move(*card), true, false, person);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Recording logs its own failures, so the change text is returned even when the entry could not
  // be written.
  record_card_entries(engine, *stored,
                      {{FactoryEntryKind::Checklist, author, *change, std::nullopt, std::nullopt, std::nullopt, std::nullopt, person}});
  return change;
}

}  // namespace wendro::factory
