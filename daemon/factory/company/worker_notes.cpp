/*
 * Moves the owner's notes between the company state of a run's project and the caller, then
 * records them on the run's card. Taking notes and giving them back are each a load, a change and
 * a save of the whole state under the hub's state lock, so neither overwrites the other's change.
 * Journaling takes no such lock, as it touches the card and not the company state. A state or card
 * that does not load is logged, not returned as an error.
 */
#include "daemon/factory/company/worker_notes.hpp"

#include <fmt/format.h>

#include "daemon/factory/company/state.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;

const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

}  // namespace

std::vector<std::string> take_owner_notes(const FactoryEngine& engine, const FactoryItem& item) {
  // Only a folder project's team holds notes on this node.
  if (item.account_id) return {};
  // Held until return, so the load, the erase and the save are one step to others who take this
  // lock.
  auto lock = company_hub(engine).state_lock();
  auto loaded = company_state(engine, item.project_id);
  if (!loaded) {
    company_log().warn("could not read the owner's notes for a worker", {kv("item_id", item.id.to_string()), kv("error", loaded.error().to_string())});
    return {};
  }
  auto at = loaded->state.item_notes.find(item.id);
  if (at == loaded->state.item_notes.end()) return {};
  std::vector<std::string> notes = std::move(at->second);
  loaded->state.item_notes.erase(at);
  // The notes are handed out only once the state without them is saved. After a failed save the
  // stored state may still list them, and returning them could deliver them twice.
  if (auto saved = upsert_company_state(engine, item.project_id, *loaded); !saved) {
    company_log().warn("could not take the owner's notes for a worker", {kv("item_id", item.id.to_string()), kv("error", saved.error().to_string())});
    return {};
  }
  return notes;
}

void give_back_owner_notes(const FactoryEngine& engine, const FactoryItem& item, std::vector<std::string> notes) {
  if (notes.empty()) return;
  auto lock = company_hub(engine).state_lock();
  auto loaded = company_state(engine, item.project_id);
  Result<void> kept = loaded ? Result<void>{} : Result<void>(std::unexpected(std::move(loaded.error())));
  if (loaded) {
    // Makes an empty list when nothing waits for the run. With A and B given back while C waits,
    // the list becomes A, B, C.
    std::vector<std::string>& waiting = loaded->state.item_notes[item.id];
    notes.insert(notes.end(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
    waiting = std::move(notes);
    kept = upsert_company_state(engine, item.project_id, *loaded);
  }
  if (!kept)
    company_log().warn("could not keep the owner's notes for a worker", {kv("item_id", item.id.to_string()), kv("error", kept.error().to_string())});
}

void journal_owner_notes(const FactoryEngine& engine, const FactoryItem& item, const std::vector<std::string>& notes) {
  if (notes.empty()) return;
  auto card = load_card(engine, item.card_id);
  // Two cases end here: the load failed, or it worked and found no card.
  if (!card || !*card) {
    company_log().warn("could not read a factory run's card for its history",
                       {kv("item_id", item.id.to_string()), kv("error", card ? std::string("no such card") : card.error().to_string())});
    return;
  }
  std::vector<CardEntryRequest> entries;
  for (const std::string& note : notes) {
    CardEntryRequest e;
    e.kind = FactoryEntryKind::Comment;
    e.author.v = FactoryEntryAuthor::Owner{};
    e.text = "For the run's worker: " + std::string(text::trim_unicode_space(note));
    e.run_id = item.id;
    entries.push_back(std::move(e));
  }
  record_card_entries(engine, **card, entries);
}

}  // namespace wendro::factory
