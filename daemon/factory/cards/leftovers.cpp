/*
 * Walks the runs one tick has read and clears what they still occupy on disk once their card is
 * out of reach. Each run is matched to its card through an index by card id, and a missing card
 * counts the same as a removed one. Clones go straight from the sweep, while evidence goes through
 * the run's in-flight mark and a fresh read, because the run record has to be rewritten too.
 * Failures are logged and the sweep moves on.
 */
#include "daemon/factory/cards/leftovers.hpp"

#include <map>
#include <system_error>

#include "daemon/factory/log.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/factory/stages/evidence.hpp"

namespace wendro::factory {

using log::kv;

namespace {

void remove_evidence(const FactoryEngine& engine, const Uuid& run_id) {
  const std::string item_id = run_id.to_string();
  // The mark is taken before the run is read, so the read, the file removal and the save all
  // happen under it.
  if (!engine.try_mark_inflight(run_id)) return;  // a request works on it: the next pass
  // Built only after the mark was won, so its destructor gives the mark back on every return below
  // and never clears one held by a request.
  struct Clear {
    const FactoryEngine& engine;
    Uuid id;
    ~Clear() { engine.clear_inflight(id); }
  } clear{engine, run_id};
  // Read again rather than taken from the tick's list, which may be older than the last change to
  // the run.
  auto run = load_run(engine, run_id);
  if (!run || !*run) {
    const std::string why = run ? std::string("the run is gone") : run.error().to_string();
    factory_log().warn("could not remove a deleted card's factory evidence", {kv("item_id", item_id), kv("error", why)});
    return;
  }
  StoredRun stored = std::move(**run);
  // The exchange empties the record's list while its old entries are walked, so the save below
  // stores a run without evidence. A file that cannot be removed is logged and does not stop the
  // others.
  for (const auto& evidence : std::exchange(stored.item.evidence, {})) {
    if (auto removed = remove_stored_evidence(engine, stored.item.project_id, evidence.path); !removed)
      factory_log().warn("could not remove factory evidence", {kv("item_id", item_id), kv("path", evidence.path), kv("error", removed.error().to_string())});
  }
  stored.item.evidence_note.reset();
  if (auto saved = save_item(engine, stored.item, stored.internal); !saved) {
    factory_log().warn("could not remove a deleted card's factory evidence", {kv("item_id", item_id), kv("error", saved.error().to_string())});
    return;
  }
  factory_log().info("removed the factory evidence of a deleted card", {kv("item_id", item_id)});
}

}  // namespace

void sweep_factory_leftovers(const FactoryEngine& engine, const ParsedList<StoredRun>& runs, const std::set<Uuid>& local) {
  auto cards = load_parsed_cards(engine);
  // Without the card list every run would look orphaned, so nothing is swept.
  if (!cards) {
    factory_log().warn("could not sweep orphaned factory clones", {kv("error", cards.error().to_string())});
    return;
  }
  // The values point into `cards`, which must stay alive and unchanged during the loop.
  std::map<Uuid, const CardSummary*> by_id;
  for (const auto& card : *cards) by_id.emplace(card->record.id, &card->record);
  for (const auto& parsed : runs) {
    const StoredRun& run = parsed->record;
    if (!local.contains(run.item.project_id)) continue;
    const auto found = by_id.find(run.item.card_id);
    // `found` may be dereferenced only when this is false; the next condition relies on its short
    // circuit for that.
    const bool deleted = found == by_id.end() || found->second->removed;
    // A card moved to another project leaves this run's clone behind too.
    const bool clone_orphaned = deleted || found->second->project_id != run.item.project_id;
    // Only a failed run loses its clone, whether its card was deleted or moved to another project.
    // Evidence below goes only for a deleted card, since a moved one still exists.
    if (run.item.state == FactoryState::Failed && clone_orphaned)
      remove_run_clone(engine, run.item.id, run.internal.run_as.value_or(std::string(kFactoryAccount)));
    if (!run.item.evidence.empty() && deleted) remove_evidence(engine, run.item.id);
  }
}

}  // namespace wendro::factory
