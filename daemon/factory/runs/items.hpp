#pragma once
// Runs of cards: `save_item`, the one writer of a run (its card then follows the run), and
// `start_run`, which turns a card into a queued run and moves the card to In progress.

#include <optional>
#include <vector>

#include "daemon/factory/projects/daily_spend.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/node/client_identity.hpp"

namespace wendro::factory {

// The one writer of a run: stamps it (a push hold only outlives a wait for the owner), stores it
// with its bookkeeping, then, best effort: the card's journal, the card moved as the run's state
// says, the board, and a finished run's clone. It never wakes the loop: a step that changes no
// state must leave it asleep.
Result<void> save_item(const FactoryEngine& engine, FactoryItem& item, const Internal& internal);

// Where a new run of a card goes on: the old branch, and its pull request when it has one open.
struct ExistingPull {
  std::optional<std::uint64_t> number;
  std::string branch;
  std::string url;
};

// The new run's id, or the first refusal (nothing stored).
Result<Uuid> start_run(const FactoryEngine& engine, FactoryCard card, const FactoryProject& project,
                       const std::optional<Uuid>& replaced_run, const std::optional<ExistingPull>& pull,
                       const Internal& internal, const std::optional<ClientIdentity>& starter);

// Every stored run, with its bookkeeping, of the projects this node runs.
Result<std::vector<StoredRun>> load_local_items(const FactoryEngine& engine);

}  // namespace wendro::factory
